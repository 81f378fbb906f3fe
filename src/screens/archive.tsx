// The Archive tab: copy chosen files and folders to another drive or a synced cloud folder, let the backend verify
// every copy, read the report, then free the space of the verified originals through the ordinary cleanup panel.
import { useEffect, useState } from 'preact/hooks';
import { api } from '../api';
import { errorText, inNativeWindow } from '../bridge';
import { Alert, EmptyState, Heading, Progress } from '../components';
import { platform, tr } from '../env';
import { formatBytes, formatNumber } from '../format';
import * as framework from '../framework';
import { Icon, iconSet } from '../icons';
import { baseName, tildePath } from '../paths';
import { useStore } from '../store';
import {
  archiveTotal, cleanupItems, dialogPaths, measureEntries, notEnoughSpace, progressValue, reResolve, verifiedItems,
  type Archive, type ArchiveReport, type Destination, type DestinationKind,
} from '../stores/archive';
import type { Cleanup } from '../stores/cleanup';
import { useSelection, type Selection } from '../stores/selection';
import { CleanupPanel } from './cleanup';
import { Glyph } from './cleanupCommon';

const Mark = iconSet({
  cloud: <path d="M7 18.5h10a4 4 0 0 0 .6-8A6 6 0 0 0 6.1 9.6 4.5 4.5 0 0 0 7 18.5z" />,
  computer: <><rect x="3.5" y="4.5" width="17" height="11" rx="1.5" /><path d="M9 19.5h6M12 15.5v4" /></>,
});

export function kindLabel(kind: DestinationKind): string {
  switch (kind) {
    case 'googleDrive': return 'Google Drive';
    case 'pCloud': return 'pCloud';
    case 'cloud': return tr('Service synchronisé', 'Synced service');
    case 'volume': return tr('Disque externe', 'External drive');
    case 'folder': return tr('Dossier choisi', 'Chosen folder');
    case 'local': return tr('Cet ordinateur', 'This computer');
  }
}

function KindIcon({ kind }: { kind: DestinationKind }) {
  if (kind === 'local') return <Mark name="computer" />;
  if (kind === 'volume' || kind === 'folder') return <Icon name="hardDrive" />;
  return <Mark name="cloud" />;
}

const sameChoice = (a: Destination | null, b: Destination) => !!a && a.path === b.path && a.kind === b.kind;

function DestinationCard(props: { d: Destination; chosen: Destination | null; busy: boolean; home: string; choose: (d: Destination) => void }) {
  const { d } = props;
  const pressed = sameChoice(props.chosen, d);
  return (
    <button type="button" class={pressed ? 'archive-dest selected' : 'archive-dest'} aria-pressed={pressed} disabled={props.busy} onClick={() => props.choose(d)}>
      <span class="folder-icon"><KindIcon kind={d.kind} /></span>
      <span class="dest-text">
        <strong>{d.name}</strong>
        <small>
          {kindLabel(d.kind)}
          {d.availableBytes !== null && d.availableBytes !== undefined ? tr(` · ${formatBytes(d.availableBytes)} libres`, ` · ${formatBytes(d.availableBytes)} free`) : ''}
        </small>
        <small class="ellipsis" title={d.path}>{tildePath(d.path, props.home)}</small>
      </span>
    </button>
  );
}

export function ArchiveView(props: { archive: Archive; selection: Selection; cleanup: Cleanup; home: string }) {
  const { archive, cleanup, home } = props;
  const a = useStore(archive.store);
  const basket = useSelection(props.selection);
  const c = useStore(cleanup.store);
  const [list, setList] = useState<Destination[] | null>(null);
  const [chosen, setChosen] = useState<Destination | null>(null);
  const [measuring, setMeasuring] = useState(false);
  const [error, setError] = useState('');

  const busy = a.progress !== null;
  const total = archiveTotal(a.items);
  const tooSmall = notEnoughSpace(chosen, total);

  const load = async () => {
    if (!inNativeWindow()) return;
    try {
      const fresh = (await api.archiveDestinations()) as Destination[];
      setList(fresh);
      setChosen((current) => reResolve(fresh, current));
    } catch (e) {
      setError(errorText(e));
    }
  };
  useEffect(() => void load(), []);

  const addPaths = async (directory: boolean) => {
    const answer = await framework.dialogOpen({
      directory,
      multiple: true,
      title: directory ? tr('Dossiers à archiver', 'Folders to archive') : tr('Fichiers à archiver', 'Files to archive'),
    }).catch(() => null);
    const paths = dialogPaths(answer);
    if (paths.length === 0) return;
    setMeasuring(true);
    setError('');
    try {
      archive.add(await measureEntries(paths, api.appEntry));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setMeasuring(false);
    }
  };

  const pickOther = async () => {
    const path = await framework.pickFolder(tr('Dossier de destination', 'Destination folder')).catch(() => null);
    if (path) setChosen({ kind: 'folder', name: baseName(path), path, availableBytes: null, note: null });
  };

  const useBasket = () => {
    // The basket keeps what the lists showed; its items go in as they are, without a new measurement.
    archive.add(basket.items.map((i) => ({
      name: i.name, path: i.path, kind: 'file', allocated: i.allocated, logical: null, files: null, dirs: null,
      denied: 0, cloudOnly: false, hidden: false, extension: '', modifiedUnix: null, createdUnix: null, risk: i.risk,
      fingerprint: i.fingerprint, symlinkTarget: null,
    })));
  };

  const cards = list ?? [];
  const extraCard = chosen && !cards.some((d) => sameChoice(chosen, d)) ? chosen : null;
  const report = a.report;
  const verified = verifiedItems(report);
  const shownError = error || a.error;

  return (
    <>
      <Heading
        eyebrow={tr('ARCHIVAGE', 'ARCHIVE')}
        title={tr('Archiver avant de libérer', 'Archive before freeing')}
        subtitle={tr(
          'Copiez vos fichiers volumineux vers pCloud, Google Drive ou un disque externe. Zembrol vérifie chaque copie avant de vous proposer de libérer l’espace.',
          'Copy your large files to pCloud, Google Drive or an external drive. Zembrol checks every copy before offering to free the space.',
        )}
      />
      {shownError ? <Alert>{shownError}</Alert> : null}

      <section class="panel">
        <div class="panel-head">
          <div>
            <h2>{tr('1. Éléments à archiver', '1. Items to archive')}</h2>
            <p class="muted small">
              {a.items.length > 0
                ? tr(`${formatNumber(a.items.length)} élément(s) · ${formatBytes(total)}`, `${formatNumber(a.items.length)} item(s) · ${formatBytes(total)}`)
                : tr('Ajoutez des fichiers ou des dossiers.', 'Add files or folders.')}
            </p>
          </div>
          <div class="button-row tight">
            {basket.items.length > 0 ? (
              <button type="button" class="secondary" disabled={busy} onClick={useBasket}>
                <Icon name="checklist" /> {tr(`Reprendre la sélection (${basket.items.length})`, `Use the selection (${basket.items.length})`)}
              </button>
            ) : null}
            <button type="button" class="secondary" disabled={busy || measuring} onClick={() => void addPaths(false)}>
              <Icon name="folderPlus" /> {tr('Fichiers…', 'Files…')}
            </button>
            <button type="button" class="secondary" disabled={busy || measuring} onClick={() => void addPaths(true)}>
              <Icon name="folderOpen" /> {tr('Dossiers…', 'Folders…')}
            </button>
          </div>
        </div>
        {measuring ? <p class="muted small">{tr('Mesure des éléments…', 'Measuring items…')}</p> : null}
        {a.items.length === 0 ? (
          <EmptyState>
            {tr(
              'Astuce : depuis Analyse › Fichiers volumineux, ajoutez des éléments à la sélection, puis reprenez-les ici.',
              'Tip: from Analysis › Large files, add items to the selection, then use them here.',
            )}
          </EmptyState>
        ) : (
          <div class="file-table compact-list">
            {a.items.map((i) => (
              <div class="file-row" key={i.path}>
                <span class="file-name stacked" title={i.path}>
                  <strong>{i.name || baseName(i.path)}</strong>
                  <small>{tildePath(i.path, home)}</small>
                </span>
                <span class="right">{formatBytes(i.allocated)}</span>
                <button type="button" class="icon-btn" title={tr('Retirer', 'Remove')} aria-label={tr('Retirer', 'Remove')} disabled={busy} onClick={() => archive.remove(i.path)}>
                  <Icon name="x" />
                </button>
              </div>
            ))}
          </div>
        )}
      </section>

      <section class="panel">
        <div class="panel-head">
          <div>
            <h2>2. Destination</h2>
            <p class="muted small">
              {tr('Dossiers synchronisés de pCloud et Google Drive, disques externes, ou tout autre dossier.', 'pCloud and Google Drive synced folders, external drives, or any other folder.')}
            </p>
          </div>
          <div class="button-row tight">
            <button type="button" class="icon-btn" title={tr('Actualiser', 'Refresh')} aria-label={tr('Actualiser', 'Refresh')} disabled={busy} onClick={() => void load()}>
              <Icon name="rotate" />
            </button>
            <button type="button" class="secondary" disabled={busy} onClick={() => void pickOther()}>
              <Icon name="folderOpen" /> {tr('Autre dossier…', 'Other folder…')}
            </button>
          </div>
        </div>
        {list !== null && list.length === 0 ? (
          <p class="muted small">
            {tr(
              'Aucun pCloud Drive, Google Drive ni disque externe détecté : installez l’application du service ou branchez un disque, puis actualisez. Vous pouvez aussi choisir un dossier.',
              'No pCloud Drive, Google Drive or external drive found: install the service’s app or connect a drive, then refresh. You can also choose a folder.',
            )}
          </p>
        ) : null}
        <div class="archive-dests">
          {cards.map((d) => <DestinationCard d={d} chosen={chosen} busy={busy} home={home} choose={setChosen} />)}
          {extraCard ? <DestinationCard d={extraCard} chosen={chosen} busy={busy} home={home} choose={setChosen} /> : null}
        </div>
        {chosen?.note ? <div class="info-line"><Mark name="cloud" /><span>{chosen.note}</span></div> : null}
        {tooSmall ? (
          <Alert kind="warning">
            {tr(`Espace insuffisant dans cette destination : ${formatBytes(total)} nécessaires.`, `Not enough space in this destination: ${formatBytes(total)} needed.`)}
          </Alert>
        ) : null}
      </section>

      <section class="panel">
        <div class="panel-head">
          <div>
            <h2>{tr('3. Copier et vérifier', '3. Copy and verify')}</h2>
            <p class="muted small">
              {tr('Chaque fichier est copié, relu puis comparé à l’original par empreinte. Vos originaux restent en place.', 'Each file is copied, read back and compared with the original by checksum. Your originals stay in place.')}
            </p>
          </div>
        </div>
        {a.progress ? (
          <Progress
            value={progressValue(a.progress)}
            onCancel={archive.cancel}
            cancelLabel={tr('Arrêter', 'Stop')}
            label={
              <span>
                {tr('Copie', 'Copying')} · <strong>{formatBytes(a.progress.doneBytes)} / {formatBytes(a.progress.totalBytes)}</strong>
                {a.progress.current ? ` · ${baseName(a.progress.current)}` : ''}
              </span>
            }
          />
        ) : (
          <div class="button-row">
            <button
              type="button"
              class="primary"
              disabled={a.items.length === 0 || !chosen || tooSmall}
              onClick={() => chosen && void archive.start(chosen.path)}
            >
              <Mark name="cloud" /> {tr('Archiver', 'Archive')}
              {a.items.length > 0 ? ` ${formatBytes(total)}` : ''}
              {chosen ? tr(` vers ${chosen.name}`, ` to ${chosen.name}`) : ''}
            </button>
            {!chosen ? <span class="muted small">{tr('Choisissez une destination.', 'Choose a destination.')}</span> : null}
          </div>
        )}
        {report ? <ReportView report={report} home={home} /> : null}
      </section>

      {verified.length > 0 && report ? (
        <section class="panel">
          <div class="panel-head">
            <div>
              <h2>{tr('4. Libérer l’espace', '4. Free the space')}</h2>
              <p class="muted small">
                {tr(`${verified.length} original(aux) archivé(s) et vérifié(s)`, `${verified.length} original(s) archived and verified`)}
                {' · '}
                {formatBytes(verified.reduce((s, i) => s + i.bytes, 0))}
              </p>
            </div>
          </div>
          <CleanupPanel
            items={cleanupItems(report)}
            version={report.items.length}
            cleanup={cleanup}
            home={home}
            hint={tr(
              'Un original modifié depuis sa copie est refusé. Les originaux vont dans la Corbeille : vous pourrez les restaurer.',
              `An original changed since its copy is refused. Originals go to ${platform.theTrash}: you can restore them.`,
            )}
          />
          {c.report && !c.running ? (
            <button type="button" class="text-btn" onClick={archive.reset}>
              {tr('Commencer un nouvel archivage', 'Start a new archive')}
            </button>
          ) : null}
        </section>
      ) : null}
    </>
  );
}

function ReportView({ report, home }: { report: ArchiveReport; home: string }) {
  const verified = verifiedItems(report).length;
  return (
    <>
      <div class="stat-grid">
        <div class="figure"><small>{tr('Copies vérifiées', 'Verified copies')}</small><strong>{verified} / {report.items.length}</strong></div>
        <div class="figure"><small>{tr('Archivé', 'Archived')}</small><strong>{formatBytes(report.bytes)}</strong></div>
        <div class="figure"><small>{tr('Échecs', 'Failures')}</small><strong>{report.items.length - verified}</strong></div>
        <div class="figure"><small>Destination</small><strong class="ellipsis" title={report.destination}>{baseName(report.destination)}</strong></div>
      </div>
      <ul class="result-list">
        {report.items.map((i) => (
          <li class={i.outcome === 'verified' ? 'archive-result' : 'archive-result refused'}>
            {i.outcome === 'verified' ? <Glyph name="check" class="green" /> : <Glyph name="cross" class="red" />}
            <span class="result-path" title={i.path}>
              <strong>{baseName(i.path)}</strong>
              <small>{i.archivedTo ? `→ ${tildePath(i.archivedTo, home)}` : tildePath(i.path, home)}</small>
            </span>
            <span class="muted">{i.message ?? tr(`${i.files} fichier(s) vérifié(s)`, `${i.files} file(s) verified`)}</span>
            {i.archivedTo ? (
              <button type="button" class="icon-btn" title={platform.reveal} aria-label={platform.reveal} onClick={() => void api.revealInFileManager(i.archivedTo!).catch(() => {})}>
                <Icon name="folderOpen" />
              </button>
            ) : <span />}
          </li>
        ))}
      </ul>
    </>
  );
}
