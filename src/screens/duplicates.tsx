// The duplicates section: pick a folder and a minimum size, find identical files, choose the copy to keep in each
// group, and send the extra copies to the cleanup dialog. One copy of every group always stays.
import { useEffect, useState } from 'preact/hooks';
import { api, type Entry } from '../api';
import { Alert, EmptyState, Heading, Progress } from '../components';
import { plural, platform, tr } from '../env';
import { formatBytes, formatDate, formatNumber } from '../format';
import { pickFolder } from '../framework';
import { tildePath } from '../paths';
import { RiskBadge, RiskNote } from '../risk';
import { useStore } from '../store';
import type { Cleanup } from '../stores/cleanup';
import { bulkSet, cautionCount, extraCopies, keptPath, recoverable, type Duplicates } from '../stores/duplicates';
import type { TreeScan } from '../stores/treeScan';
import { CleanupDialog, type DialogItem } from './cleanup';
import { Icon } from './explorerIcons';
import { Figure } from './scan';

const MIB = 1048576;
const STEP = 100;
const sizes = () => [
  { label: tr('≥ 1 Mio', '≥ 1 MiB'), bytes: MIB },
  { label: tr('≥ 10 Mio', '≥ 10 MiB'), bytes: 10 * MIB },
  { label: tr('≥ 100 Mio', '≥ 100 MiB'), bytes: 100 * MIB },
];
const dialogItems = (files: Entry[]): DialogItem[] => files.map((f) => ({ path: f.path, fingerprint: f.fingerprint, name: f.name }));

export function DuplicatesView(props: { duplicates: Duplicates; tree: TreeScan; cleanup: Cleanup; home: string }) {
  const { duplicates, cleanup, home } = props;
  const d = useStore(duplicates.store);
  const t = useStore(props.tree.store);
  const [folder, setFolder] = useState(() => t.summary?.root ?? home);
  const [minSize, setMinSize] = useState(MIB);
  const [choices, setChoices] = useState<Record<string, string>>({});
  const [drawn, setDrawn] = useState(STEP);
  const [pending, setPending] = useState<DialogItem[] | null>(null);
  const running = d.progress !== null;

  useEffect(() => {
    if (!folder && home) setFolder(t.summary?.root ?? home);
  }, [home]);

  const choose = async () => {
    try {
      const path = await pickFolder(tr('Dossier où chercher les doublons', 'Folder to search for duplicates'));
      if (path) setFolder(path);
    } catch {
      // Outside the application window there is no dialog; the search button says why.
    }
  };
  const find = () => {
    setChoices({});
    setDrawn(STEP);
    void duplicates.start(folder, minSize);
  };

  const groups = d.groups ?? [];
  const bulk = bulkSet(groups, choices);
  const caution = cautionCount(groups, choices);
  const bulkBytes = bulk.reduce((s, f) => s + (f.allocated ?? 0), 0);
  const p = d.progress;
  const checksums = p?.phase === tr('Empreintes complètes', 'Full checksums');

  return (
    <>
      <Heading
        eyebrow={tr('NETTOYAGE', 'CLEANUP')}
        title={tr('Doublons', 'Duplicates')}
        subtitle={tr(
          'Fichiers strictement identiques (empreinte BLAKE3), jamais comparés sur le seul nom.',
          'Strictly identical files (BLAKE3 checksum), never compared by name alone.',
        )}
      />
      {d.error ? <Alert>{d.error}</Alert> : null}
      <div class="row dup-toolbar">
        <button type="button" class="secondary" disabled={running} title={folder} onClick={() => void choose()}>
          <Icon name="folderOpen" /> {folder ? tildePath(folder, home) : tr('Choisir…', 'Choose…')}
        </button>
        <div class="segmented">
          {sizes().map((s) => (
            <button type="button" disabled={running} class={s.bytes === minSize ? 'selected' : ''} aria-pressed={s.bytes === minSize} onClick={() => setMinSize(s.bytes)}>
              {s.label}
            </button>
          ))}
        </div>
        {running ? (
          <button type="button" class="danger" onClick={duplicates.cancel}>{tr('Arrêter', 'Stop')}</button>
        ) : (
          <button type="button" class="primary" onClick={find}>{tr('Rechercher les doublons', 'Find duplicates')}</button>
        )}
      </div>
      {p ? (
        <Progress
          value={p.total ? Math.round((p.done / p.total) * 100) : null}
          label={
            <span>
              {p.phase}…{' '}
              {p.total ? (
                <strong>
                  {checksums ? `${formatBytes(p.done)} / ${formatBytes(p.total)}` : `${formatNumber(p.total)} ${tr('fichiers', 'files')}`}
                </strong>
              ) : null}
            </span>
          }
        />
      ) : null}
      {d.groups && d.meta ? (
        <>
          <div class="figures">
            <Figure label={tr('Groupes de doublons', 'Duplicate groups')} value={`${formatNumber(groups.length)}${d.meta.truncated ? '+' : ''}`} />
            <Figure label={tr('Espace récupérable', 'Recoverable space')} value={formatBytes(bulkBytes)} />
            <Figure label={tr('Fichiers comparés', 'Files compared')} value={formatNumber(d.meta.filesCompared)} />
            <Figure label={tr('Dans', 'In')} value={tildePath(d.meta.root, home)} title={d.meta.root} />
          </div>
          <Alert kind="warning">{tr('Une copie est toujours conservée.', 'One copy is always kept.')}</Alert>
          {bulk.length > 0 ? (
            <div class="action-bar">
              <span>
                <strong>
                  {tr(`${formatNumber(bulk.length)} copie(s) en trop`, `${formatNumber(bulk.length)} extra ${plural(bulk.length, '', '', 'copy', 'copies')}`)}
                </strong>
                {' · '}{formatBytes(bulkBytes)}
              </span>
              <button type="button" class="secondary" onClick={() => setPending(dialogItems(bulk))}>
                <Icon name="trash" /> {tr('Placer toutes les copies en trop dans la Corbeille…', `Move all extra copies to ${platform.theTrash}…`)}
              </button>
            </div>
          ) : null}
          {caution > 0 ? (
            <Alert kind="warning">
              {tr(
                `${caution} copie(s) marquée(s) « Prudence » ne sont pas incluses dans la suppression groupée : elles se trouvent dans un projet, des données d’application ou une base de données, qui peuvent en avoir besoin à cet endroit précis. Vérifiez-les groupe par groupe.`,
                `${caution} ${plural(caution, '', '', 'copy', 'copies')} marked “Caution” are not included in the bulk deletion: they are in a project, app data or a database that may need them in that exact place. Check them group by group.`,
              )}
            </Alert>
          ) : null}
          {groups.slice(0, drawn).map((g) => {
            const kept = keptPath(g, choices[g.hash]);
            const extra = extraCopies(g, choices[g.hash]);
            return (
              <section class="panel dup-group" data-hash={g.hash}>
                <div class="group-head">
                  <div>
                    <h2><Icon name="copies" /> {g.files[0]?.name ?? g.hash}</h2>
                    <p class="muted">
                      {tr(
                        `${g.files.length} copies · ${formatBytes(g.size)} chacune · ${formatBytes(recoverable(g, choices[g.hash]))} récupérables`,
                        `${g.files.length} copies · ${formatBytes(g.size)} each · ${formatBytes(recoverable(g, choices[g.hash]))} recoverable`,
                      )}
                    </p>
                  </div>
                  <button type="button" class="danger" disabled={extra.length === 0} onClick={() => setPending(dialogItems(extra))}>
                    {tr('Supprimer les copies…', 'Delete the copies…')}
                  </button>
                </div>
                <div class="file-table dup-files" role="radiogroup">
                  {g.files.map((f) => {
                    const isKept = f.path === kept;
                    const status = isKept
                      ? kept === g.keep ? tr('Conservée (recommandé)', 'Kept (recommended)') : tr('Conservée', 'Kept')
                      : f.risk?.level === 'prudence' ? tr('Copie en trop · à vérifier', 'Extra copy · check it') : tr('Copie en trop', 'Extra copy');
                    return (
                      <div class={isKept ? 'file-row kept' : 'file-row'} data-path={f.path}>
                        <input
                          type="radio"
                          name={`keep-${g.hash}`}
                          checked={isKept}
                          aria-label={tr(`Conserver ${f.path}`, `Keep ${f.path}`)}
                          onChange={() => setChoices({ ...choices, [g.hash]: f.path })}
                        />
                        <span class="file-name stacked">
                          <strong title={f.path}>{tildePath(f.path, home)}</strong>
                          <small>{status}{' · '}{tr('modifié le', 'modified')} {formatDate(f.modifiedUnix)}</small>
                          <RiskNote risk={f.risk} />
                        </span>
                        <span class="file-risk"><RiskBadge risk={f.risk} /></span>
                        <span class="row-actions">
                          <button type="button" class="icon-btn" title={tr('Aperçu rapide', 'Quick Look')} aria-label={tr('Aperçu rapide', 'Quick Look')} onClick={() => void api.quickLook(f.path).catch(() => {})}>
                            <Icon name="eye" />
                          </button>
                          <button type="button" class="icon-btn" title={platform.reveal} aria-label={platform.reveal} onClick={() => void api.revealInFileManager(f.path).catch(() => {})}>
                            <Icon name="external" />
                          </button>
                        </span>
                      </div>
                    );
                  })}
                </div>
              </section>
            );
          })}
          {groups.length === 0 ? (
            <p class="muted empty-line">{tr('Aucun doublon trouvé au-dessus de cette taille.', 'No duplicates found above this size.')}</p>
          ) : null}
          {groups.length > drawn ? (
            <button type="button" class="text-button more" onClick={() => setDrawn(drawn + STEP)}>
              {tr(`Afficher plus de groupes (${formatNumber(groups.length - drawn)} restants)`, `Show more groups (${formatNumber(groups.length - drawn)} left)`)}
            </button>
          ) : null}
        </>
      ) : !running ? (
        <EmptyState icon={<Icon name="copies" size={28} />}>
          {tr(
            'Choisissez un dossier puis lancez la recherche. Les dépendances et sorties de compilation (node_modules, .venv, target, .next, vendor, build…) et les paquets (applications, photothèque) sont ignorés : leurs copies sont nécessaires.',
            'Choose a folder, then start the search. Dependencies and build output (node_modules, .venv, target, .next, vendor, build…) and packages (apps, photo library) are ignored: their copies are needed.',
          )}
        </EmptyState>
      ) : null}
      {pending ? <CleanupDialog items={pending} initialAction="trash" cleanup={cleanup} home={home} onClose={() => setPending(null)} /> : null}
    </>
  );
}
