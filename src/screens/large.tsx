// The largest files recorded by the last detailed scan, above a threshold, optionally grouped.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { api, type Entry } from '../api';
import { errorText, inNativeWindow } from '../bridge';
import { Alert, EmptyState, Heading, SizeBar } from '../components';
import { platform, tr } from '../env';
import { formatBytes, formatDate, formatNumber } from '../format';
import { parentPath, tildePath } from '../paths';
import { RiskBadge, RiskNote } from '../risk';
import { useStore } from '../store';
import type { Cleanup } from '../stores/cleanup';
import { useSelection, type Selection } from '../stores/selection';
import type { TreeScan } from '../stores/treeScan';
import { CleanupDialog, type DialogItem } from './cleanup';
import { Icon } from './explorerIcons';
import { LARGE_LIMIT, MIB, customThreshold, groupFiles, type Grouping } from './largeGroups';

const presets = () => [
  { label: tr('100 Mio', '100 MiB'), bytes: 100 * MIB },
  { label: tr('500 Mio', '500 MiB'), bytes: 500 * MIB },
  { label: tr('1 Gio', '1 GiB'), bytes: 1024 * MIB },
  { label: tr('5 Gio', '5 GiB'), bytes: 5120 * MIB },
];

type Action = 'trash' | 'delete';
const dialogItems = (files: Entry[]): DialogItem[] => files.map((f) => ({ path: f.path, fingerprint: f.fingerprint, name: f.name }));

export function LargeFilesView(props: {
  tree: TreeScan;
  home: string;
  selection: Selection;
  explore: (path: string, focus?: string) => void;
  goScan: () => void;
  cleanup: Cleanup;
}) {
  const { tree, home, selection, explore, cleanup } = props;
  const t = useStore(tree.store);
  const sel = useSelection(selection);
  const [threshold, setThreshold] = useState(100 * MIB);
  const [custom, setCustom] = useState('');
  const [grouping, setGrouping] = useState<Grouping>('none');
  const [files, setFiles] = useState<Entry[]>([]);
  const [error, setError] = useState('');
  const [pending, setPending] = useState<{ items: DialogItem[]; action: Action } | null>(null);
  const request = useRef(0);

  useEffect(() => {
    if (!t.summary || !inNativeWindow()) return;
    const id = ++request.current;
    api.largeFiles(threshold, LARGE_LIMIT).then(
      (list) => {
        if (id !== request.current) return;
        setFiles(Array.isArray(list) ? list : []);
        setError('');
      },
      (e) => id === request.current && setError(errorText(e)),
    );
  }, [threshold, t.summary, t.version]);

  const inBasket = useMemo(() => new Set(sel.items.map((i) => i.path)), [sel.items]);
  const groups = useMemo(() => groupFiles(files, grouping), [files, grouping]);
  const ticked = files.filter((f) => inBasket.has(f.path));
  const total = files.reduce((s, f) => s + (f.allocated ?? 0), 0);
  const max = files[0]?.allocated ?? 0;
  const applyCustom = () => {
    const bytes = customThreshold(custom);
    if (bytes !== null) setThreshold(bytes);
  };
  const showIn = (f: Entry) => explore(parentPath(f.path), f.path);

  if (!t.summary) {
    return (
      <>
        <Heading title={tr('Fichiers volumineux', 'Large files')} subtitle={tr('Repérez les fichiers qui occupent le plus d’espace.', 'Find the files that take up the most space.')} />
        <EmptyState
          icon={<Icon name="fileWarning" size={28} />}
          action={<button type="button" class="primary" onClick={props.goScan}>{tr('Analyser un emplacement', 'Scan a location')}</button>}
        >
          {tr('Aucune analyse disponible pour le moment.', 'No scan available yet.')}
        </EmptyState>
      </>
    );
  }

  const n = formatNumber(files.length);
  return (
    <>
      <Heading
        title={tr('Fichiers volumineux', 'Large files')}
        subtitle={tr(
          `Dans ${tildePath(t.summary.root, home)} · ${n} fichier(s), ${formatBytes(total)} au total.`,
          `In ${tildePath(t.summary.root, home)} · ${n} file(s), ${formatBytes(total)} in total.`,
        )}
      />
      {error ? <Alert>{error}</Alert> : null}
      {ticked.length > 0 ? (
        <div class="action-bar">
          <span>
            <strong>{tr(`${formatNumber(ticked.length)} coché(s)`, `${formatNumber(ticked.length)} selected`)}</strong>
            {' · '}{formatBytes(ticked.reduce((s, f) => s + (f.allocated ?? 0), 0))}
          </span>
          <button type="button" class="secondary" onClick={() => setPending({ items: dialogItems(ticked), action: 'trash' })}>
            <Icon name="trash" /> {tr('Placer dans la Corbeille', `Move to ${platform.theTrash}`)}
          </button>
          <button type="button" class="danger" onClick={() => setPending({ items: dialogItems(ticked), action: 'delete' })}>
            {tr('Supprimer définitivement…', 'Delete permanently…')}
          </button>
        </div>
      ) : null}
      <div class="large-toolbar">
        <div class="segmented">
          {presets().map((p) => (
            <button type="button" class={p.bytes === threshold ? 'selected' : ''} aria-pressed={p.bytes === threshold} onClick={() => setThreshold(p.bytes)}>
              {`> ${p.label}`}
            </button>
          ))}
        </div>
        <label class="custom-threshold">
          {tr('Seuil personnalisé', 'Custom threshold')}
          <input
            type="text"
            inputMode="decimal"
            placeholder="≥ 10"
            value={custom}
            onInput={(e) => setCustom((e.target as HTMLInputElement).value)}
            onKeyDown={(e) => e.key === 'Enter' && applyCustom()}
            onBlur={applyCustom}
          />
          {tr('Mio', 'MiB')}
        </label>
        <select aria-label={tr('Regrouper', 'Group')} value={grouping} onChange={(e) => setGrouping((e.target as HTMLSelectElement).value as Grouping)}>
          <option value="none">{tr('Sans regroupement', 'No grouping')}</option>
          <option value="extension">{tr('Par extension', 'By extension')}</option>
          <option value="category">{tr('Par catégorie', 'By category')}</option>
          <option value="folder">{tr('Par dossier', 'By folder')}</option>
        </select>
      </div>
      {files.length > 0 ? (
        <section class="panel">
          <h2>{tr('Les plus gros fichiers', 'The largest files')}</h2>
          <p class="muted">{tr('Espace réellement occupé sur le disque', 'Space actually used on disk')}</p>
          <div class="bar-list">
            {files.slice(0, 12).map((f) => (
              <button type="button" class="bar-row" title={f.path} onClick={() => showIn(f)}>
                <span class="bar-name">{f.name}</span>
                <SizeBar value={f.allocated} max={max} />
                <span class="bar-size">{formatBytes(f.allocated)}</span>
              </button>
            ))}
          </div>
        </section>
      ) : null}
      {files.length > 0
        ? groups.map((g) => (
          <section class="panel large-group">
            {g.key ? (
              <div class="group-head">
                <h2>{g.key}</h2>
                <p class="muted">{formatNumber(g.files.length)} {tr('fichier(s)', 'file(s)')}{' · '}{formatBytes(g.total)}</p>
              </div>
            ) : null}
            <div class="file-table large" role="table">
              <div class="file-row file-head" role="row">
                <span />
                <span>{tr('Nom', 'Name')}</span>
                <span>{tr('Taille', 'Size')}</span>
                <span>{tr('Modifié', 'Modified')}</span>
                <span>{tr('Risque', 'Risk')}</span>
                <span />
              </div>
              {g.files.map((f) => {
                const on = inBasket.has(f.path);
                const prot = f.risk?.level === 'protege';
                return (
                  <div class={on ? 'file-row checked' : 'file-row'} role="row" data-path={f.path}>
                    <input
                      type="checkbox"
                      checked={on}
                      disabled={prot}
                      aria-label={tr(`Sélectionner ${f.name}`, `Select ${f.name}`)}
                      onChange={() => selection.toggle(f)}
                    />
                    <span class="file-name stacked">
                      <strong title={f.path}>{f.name}</strong>
                      <small>{tildePath(parentPath(f.path), home)}</small>
                      <RiskNote risk={f.risk} />
                    </span>
                    <span class="file-size">
                      <SizeBar value={f.allocated} max={max} />
                      <span>{formatBytes(f.allocated)}</span>
                    </span>
                    <span class="file-date">{formatDate(f.modifiedUnix)}</span>
                    <span class="file-risk"><RiskBadge risk={f.risk} /></span>
                    <span class="row-actions">
                      <button type="button" class="icon-btn" title={tr('Aperçu rapide', 'Quick Look')} aria-label={tr('Aperçu rapide', 'Quick Look')} onClick={() => void api.quickLook(f.path).catch(() => {})}>
                        <Icon name="eye" />
                      </button>
                      <button type="button" class="icon-btn" title={tr('Afficher dans l’explorateur', 'Show in Explorer')} aria-label={tr('Afficher dans l’explorateur', 'Show in Explorer')} onClick={() => showIn(f)}>
                        <Icon name="folderSearch" />
                      </button>
                      <button type="button" class="icon-btn" title={platform.reveal} aria-label={platform.reveal} onClick={() => void api.revealInFileManager(f.path).catch(() => {})}>
                        <Icon name="external" />
                      </button>
                      <button
                        type="button"
                        class="icon-btn danger-icon"
                        title={tr('Supprimer…', 'Delete…')}
                        aria-label={tr('Supprimer…', 'Delete…')}
                        disabled={prot}
                        onClick={() => setPending({ items: dialogItems([f]), action: 'trash' })}
                      >
                        <Icon name="trash" />
                      </button>
                    </span>
                  </div>
                );
              })}
            </div>
          </section>
        ))
        : !error ? <p class="muted empty-line">{tr('Aucun fichier au-dessus de ce seuil.', 'No files above this threshold.')}</p> : null}
      {files.length === LARGE_LIMIT ? (
        <p class="muted">{tr(`Seuls les ${LARGE_LIMIT} plus gros fichiers sont affichés.`, `Only the ${LARGE_LIMIT} largest files are shown.`)}</p>
      ) : null}
      {pending ? (
        <CleanupDialog items={pending.items} initialAction={pending.action} cleanup={cleanup} home={home} onClose={() => setPending(null)} />
      ) : null}
    </>
  );
}
