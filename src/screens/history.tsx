// The History section: the operation journal with its per-item outcomes, and the list of items Zembrol moved to
// the Trash, which can be put back one at a time.
import { useEffect, useReducer } from 'preact/hooks';
import { api } from '../api';
import { errorText, inNativeWindow } from '../bridge';
import { Alert, EmptyState, Heading } from '../components';
import { platform, tr } from '../env';
import { formatBytes, formatDateTime, formatNumber } from '../format';
import { Icon } from '../icons';
import { baseName, tildePath } from '../paths';
import {
  entryCounts, entryItems, entryName, entrySize, HISTORY_LIMIT, initialLog, initialRestore, kindInfo, loadRestore,
  logReducer, nothingShownText, outcomeClass, outcomeLabel, restorable, restoreFigures, restoreOne, restoreReducer,
  shownRecords, showsItemSize, statusTag, type RestoreDeps,
} from '../stores/history';
import { Figures } from './cleanup';
import { Glyph } from './cleanupCommon';

export function HistoryLogView({ home, version }: { home: string; version: number }) {
  const [s, dispatch] = useReducer(logReducer, initialLog);
  useEffect(() => {
    if (!inNativeWindow()) {
      dispatch({ type: 'loaded', entries: [] });
      return undefined;
    }
    let shown = true;
    api.history(HISTORY_LIMIT).then(
      (entries) => shown && dispatch({ type: 'loaded', entries }),
      (e) => shown && dispatch({ type: 'failed', error: errorText(e) }),
    );
    return () => {
      shown = false;
    };
  }, [version]);

  const entries = s.entries ?? [];
  return (
    <>
      <Heading
        eyebrow={tr('SUIVI', 'TRACKING')}
        title={tr('Historique', 'History')}
        subtitle={tr(
          'Analyses et nettoyages effectués sur cet ordinateur. Le journal reste en local.',
          'Scans and cleanups done on this computer. The log stays local.',
        )}
      />
      {s.error ? <Alert>{s.error}</Alert> : null}
      {s.entries !== null && entries.length === 0 && !s.error ? (
        <EmptyState icon={<Icon name="history" size={28} />}>{tr('Aucune opération enregistrée pour le moment.', 'No operations recorded yet.')}</EmptyState>
      ) : null}
      {entries.length > 0 ? (
        <ul class="panel log-list">
          {entries.map((e) => {
            const id = String(e.id);
            const open = s.open === id;
            const lines = open ? entryItems(e) : [];
            return (
              <li class={open ? 'log-entry open' : 'log-entry'} data-kind={e.kind}>
                <button type="button" class="log-row" aria-expanded={open} onClick={() => dispatch({ type: 'unfold', id })}>
                  <span class="log-icon"><Glyph name={kindInfo(e.kind).icon} size={18} /></span>
                  <span class="log-name">
                    <strong>{entryName(e)}</strong>
                    <small>
                      {formatDateTime(e.dateUnix)}
                      {e.kind === 'scan' && typeof e.root === 'string' ? ` · ${tildePath(e.root, home)}` : ''}
                    </small>
                  </span>
                  <span class="log-counts">{entryCounts(e)}</span>
                  <span class="log-size">{formatBytes(entrySize(e))}</span>
                </button>
                {lines.length > 0 ? (
                  <ul class="log-items">
                    {lines.map((i) => (
                      <li>
                        <span class={`outcome ${outcomeClass(i.outcome)}`}>{outcomeLabel(i.outcome)}</span>
                        <span class="log-path" title={i.path}>{tildePath(i.path, home)}</span>
                        <span class="log-message">{i.message ?? ''}</span>
                        <span class="log-size">{showsItemSize(i.outcome) ? formatBytes(i.allocated) : ''}</span>
                      </li>
                    ))}
                  </ul>
                ) : null}
              </li>
            );
          })}
        </ul>
      ) : null}
    </>
  );
}

function unknownNote(): string {
  const windows = platform.os === 'windows';
  return tr(
    `« État inconnu » : ${windows ? 'la Corbeille de Windows' : 'la Corbeille'} n’a pas pu être lue. La restauration est tout de même tentée ; en cas d’échec, ouvrez la Corbeille, clic droit sur l’élément › Restaurer.`,
    `“Unknown status”: ${windows ? 'the Windows Recycle Bin' : platform.theTrash} could not be read. Zembrol still tries to restore; if it fails, open ${platform.theTrash}, right-click the item › Restore.`,
  );
}

export function RestoreView({ home, version, onRestored }: { home: string; version: number; onRestored: () => void }) {
  const [s, dispatch] = useReducer(restoreReducer, initialRestore);
  const deps: RestoreDeps = { trashedItems: api.trashedItems, restoreItem: api.restoreItem, onRestored };
  const reload = () => {
    if (!inNativeWindow()) {
      dispatch({ type: 'loaded', records: [] });
      return;
    }
    void loadRestore(deps, dispatch);
  };
  useEffect(reload, [version]);

  const records = s.records ?? [];
  const shown = shownRecords(records, s.full);
  const figures = restoreFigures(records);

  return (
    <>
      <Heading
        eyebrow={tr('SÉCURITÉ', 'SAFETY')}
        title={tr('Restauration', 'Restore')}
        subtitle={tr(
          'Les éléments que Zembrol a placés dans la Corbeille. Remettez-les à leur place d’un clic, tant que la Corbeille n’a pas été vidée.',
          `Items Zembrol moved to the ${platform.trash}. Put them back in one click, as long as the ${platform.trash} has not been emptied.`,
        )}
        actions={
          <button type="button" class="secondary" onClick={reload}>
            <Icon name="rotate" /> {tr('Actualiser', 'Refresh')}
          </button>
        }
      />
      {s.error ? <Alert>{s.error}</Alert> : null}
      {s.success ? <div class="restore-success"><Glyph name="restore" /> <span>{s.success}</span></div> : null}
      <Figures items={[
        [tr('Restaurables', 'Restorable'), formatNumber(figures.restorable)],
        [tr('Espace dans la Corbeille', `Space in the ${platform.trash}`), formatBytes(figures.bytes)],
        [tr('Mis à la Corbeille par Zembrol', `Moved to the ${platform.trash} by Zembrol`), formatNumber(figures.total)],
        [tr('Affichage', 'Show'), (
          <label class="switch">
            <input type="checkbox" role="switch" checked={s.full} onChange={(e) => dispatch({ type: 'full', on: (e.currentTarget as HTMLInputElement).checked })} />
            <span>{tr('Tout l’historique', 'Full history')}</span>
          </label>
        )],
      ]} />
      {s.records !== null && shown.length === 0 ? <EmptyState icon={<Glyph name="restore" size={28} />}>{nothingShownText(records)}</EmptyState> : null}
      {shown.some((r) => r.status === 'unknown') ? <Alert kind="warning">{unknownNote()}</Alert> : null}
      {shown.length > 0 ? (
        <ul class="panel restore-list">
          {shown.map((r) => {
            const tag = statusTag(r.status);
            const busy = s.restoring === r.path;
            return (
              <li class="restore-row" data-path={r.path}>
                <div class="sim-main">
                  <strong title={r.path}>{baseName(r.path)}</strong>
                  <small>{tildePath(r.path, home)} · {formatDateTime(r.dateUnix)}</small>
                </div>
                <span class="sim-size">{formatBytes(r.allocated)}</span>
                <span class={`risk ${tag.cls}`}>{tag.label}</span>
                <button
                  type="button"
                  class="secondary"
                  disabled={!restorable(r) || s.restoring !== null}
                  onClick={() => void restoreOne(deps, dispatch, r, home)}
                >
                  {busy ? tr('Restauration…', 'Restoring…') : tr('Restaurer', 'Restore')}
                </button>
              </li>
            );
          })}
        </ul>
      ) : null}
    </>
  );
}
