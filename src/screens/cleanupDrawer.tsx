// The selection drawer: the basket, row by row, and the cleanup panel that works on it.
import { useMemo } from 'preact/hooks';
import { api } from '../api';
import { EmptyState, Heading } from '../components';
import { platform, tr } from '../env';
import { formatBytes, formatNumber } from '../format';
import { Icon } from '../icons';
import { RiskBadge, RiskNote } from '../risk';
import { useStore } from '../store';
import type { Cleanup } from '../stores/cleanup';
import { selectionTotal, unmeasuredCount, useSelection, type Selection } from '../stores/selection';
import { CleanupPanel } from './cleanup';
import { Glyph, ItemName } from './cleanupCommon';

export function SelectionDrawer(props: { selection: Selection; cleanup: Cleanup; home: string; goExplorer: () => void }) {
  const sel = useSelection(props.selection);
  const c = useStore(props.cleanup.store);
  const busy = c.running !== null;
  const items = useMemo(() => sel.items.map((i) => ({ path: i.path, fingerprint: i.fingerprint })), [sel.items]);
  const n = sel.items.length;
  const unmeasured = unmeasuredCount(sel);

  return (
    <div class="selection-drawer">
      <Heading
        eyebrow={tr('NETTOYAGE', 'CLEANUP')}
        title={tr('Nettoyage sélectif', 'Selective cleanup')}
        subtitle={tr(
          'Vous choisissez précisément quoi supprimer. Rien n’est effacé sans simulation ni confirmation.',
          'You choose exactly what to delete. Nothing is erased without a dry run and confirmation.',
        )}
      />
      {n === 0 && !busy && !c.report ? (
        <EmptyState
          icon={<Icon name="checklist" size={28} />}
          action={<button type="button" class="primary" onClick={props.goExplorer}>{tr('Ouvrir l’explorateur', 'Open the Explorer')}</button>}
        >
          {tr(
            'Votre sélection est vide. Cochez des fichiers ou des dossiers dans l’explorateur ou la liste des fichiers volumineux.',
            'Your selection is empty. Select files or folders in the Explorer or in the large files list.',
          )}
        </EmptyState>
      ) : null}
      {n > 0 ? (
        <section class="panel selection-list">
          <div class="panel-head">
            <div>
              <h2>{tr(`Sélection · ${formatNumber(n)} élément(s)`, `Selection · ${formatNumber(n)} item(s)`)}</h2>
              <p class="muted">
                {tr(`${formatBytes(selectionTotal(sel))} estimés`, `${formatBytes(selectionTotal(sel))} estimated`)}
                {unmeasured > 0 ? tr(` (+ ${unmeasured} dossier(s) non mesuré(s))`, ` (+ ${unmeasured} unmeasured folder(s))`) : ''}
              </p>
            </div>
            <button type="button" class="text-button" disabled={busy} onClick={sel.clear}>
              {tr('Vider la sélection', 'Clear the selection')}
            </button>
          </div>
          <ul class="selection-rows">
            {sel.items.map((i) => (
              <li class="selection-row" data-path={i.path}>
                <div class="sim-main">
                  <ItemName path={i.path} name={i.name} home={props.home} />
                  {i.risk ? <RiskNote risk={i.risk} /> : null}
                </div>
                <span class="sim-size">{formatBytes(i.allocated)}</span>
                {i.risk ? <RiskBadge risk={i.risk} /> : <span />}
                <button
                  type="button"
                  class="icon-btn"
                  title={platform.reveal}
                  aria-label={platform.reveal}
                  onClick={() => void api.revealInFileManager(i.path).catch(() => {})}
                >
                  <Glyph name="eye" />
                </button>
                <button
                  type="button"
                  class="icon-btn"
                  title={tr('Retirer de la sélection', 'Remove from selection')}
                  aria-label={tr('Retirer de la sélection', 'Remove from selection')}
                  disabled={busy}
                  onClick={() => sel.remove(i.path)}
                >
                  <Icon name="x" />
                </button>
              </li>
            ))}
          </ul>
        </section>
      ) : null}
      <CleanupPanel items={items} version={sel.version} cleanup={props.cleanup} home={props.home} />
    </div>
  );
}
