// The Disks section: the visible volumes with their fill, the hidden system volumes, the space the system manages
// by itself, the restore points where the system keeps them, and a pointer to the system's own disk tool. Read
// only; its data lives as long as the screen is shown.
import type { JSX } from 'preact';
import { useEffect, useReducer, useRef } from 'preact/hooks';
import { api, type SystemItem, type Volume } from '../api';
import { errorText, inNativeWindow } from '../bridge';
import { Alert, Dialog, Heading, Progress, SizeBar, Waiting } from '../components';
import { platform, tr } from '../env';
import { formatBytes } from '../format';
import { iconSet } from '../icons';
import {
  allButLatest, cancelMeasure, confirmTitle, copiesText, disksReducer, elevationNote, freeText, hiddenDetail,
  hiddenSummary, initialDisks, initialRestore, itemSize, loadPoints, deletePoints, partialTip, refreshDisks,
  restoreInfo, restoreIntro, restoreReducer, restoreTitle, systemTitle, usedText, volumeDetail, volumeIcon,
  type DisksDeps, type RestoreDeps,
} from '../stores/disks';
import { pick } from './cleanupCommon';

const paths: Record<string, JSX.Element> = {
  drive: <><rect x="3" y="13" width="18" height="7" rx="2" /><path d="M5.5 13 8 5h8l2.5 8" /><path d="M7 16.5h.01M10.5 16.5h.01" /></>,
  external: <><rect x="6" y="3" width="12" height="18" rx="2.5" /><path d="M9.5 17.5h5" /><circle cx="12" cy="9.5" r="2.5" /></>,
  lock: <><rect x="4.5" y="10.5" width="15" height="10" rx="2" /><path d="M8 10.5V7.5a4 4 0 0 1 8 0v3" /><path d="M12 14.5v2" /></>,
  partition: <><circle cx="12" cy="12" r="8.5" /><path d="M12 3.5V12l6 6" /></>,
  system: <><rect x="4" y="4" width="16" height="16" rx="2.5" /><path d="M8 9h8M8 12h8M8 15h5" /></>,
  check: <path d="m5 12.5 4.5 4.5L19 7.5" />,
  info: <><circle cx="12" cy="12" r="8.5" /><path d="M12 11v5M12 8h.01" /></>,
};

const DiskIcon = iconSet(paths);

const deps: DisksDeps & RestoreDeps = {
  get native() { return inNativeWindow(); },
  now: () => Date.now(),
  diskOverview: api.diskOverview,
  systemSpace: api.systemSpace,
  cancelSystemSpace: api.cancelSystemSpace,
  restorePoints: api.restorePoints,
  deleteRestorePoints: api.deleteRestorePoints,
};

export function VolumeRow({ volume, home }: { volume: Volume; home: string }) {
  const free = freeText(volume);
  return (
    <div class="folder-row detailed volume-row" data-kind={volume.kind}>
      <span class="folder-icon"><DiskIcon name={volumeIcon(volume)} size={20} /></span>
      <div class="folder-info">
        <strong>{volume.name}</strong>
        <small>{volumeDetail(volume, home)}</small>
        <div class="volume-bar"><SizeBar value={volume.used} max={volume.total} /></div>
        <small>{usedText(volume)}</small>
      </div>
      <span class="folder-size">{free}</span>
    </div>
  );
}

function HiddenRow({ volume }: { volume: Volume }) {
  const detail = hiddenDetail(volume);
  return (
    <div class="folder-row detailed hidden-row">
      <span class="folder-icon"><DiskIcon name="partition" size={20} /></span>
      <div class="folder-info">
        <strong>{volume.name}</strong>
        {detail ? <small>{detail}</small> : null}
        <span class="folder-note">{volume.note}</span>
      </div>
      <span class="folder-size">{formatBytes(volume.used)}</span>
    </div>
  );
}

function SystemRow({ item, explore }: { item: SystemItem; explore: (path: string) => void }) {
  const path = item.path;
  return (
    <div class="folder-row detailed system-row" data-key={item.key}>
      <span class="folder-icon"><DiskIcon name="system" size={20} /></span>
      <div class="folder-info">
        <strong>{item.label}</strong>
        <span class="folder-note">{item.note}</span>
      </div>
      <span class="folder-size">
        {typeof path === 'string' && path !== '' ? (
          <button type="button" class="text-btn" onClick={() => explore(path)}>{tr('Ouvrir', 'Open')}</button>
        ) : null}
        <span title={item.partial ? partialTip() : undefined}>{itemSize(item)}</span>
      </span>
    </div>
  );
}

export function RestorePointsPanel({ label, openTool }: { label: string; openTool?: () => void }) {
  const [s, dispatch] = useReducer(restoreReducer, initialRestore);
  const live = useRef(true);
  useEffect(() => () => {
    live.current = false;
  }, []);
  const send = (a: Parameters<typeof dispatch>[0]) => {
    if (live.current) dispatch(a);
  };
  const points = s.list?.points ?? [];
  const latest = points.length - 1;
  return (
    <div class="panel restore-points">
      <div class="panel-head">
        <div>
          <h2>{restoreTitle(label)}</h2>
          <p>{s.list ? copiesText(s.list) : restoreIntro(label)}</p>
        </div>
        {points.length >= 2 ? (
          <button type="button" class="secondary" disabled={s.busy} onClick={() => dispatch({ type: 'ask', ids: allButLatest(points) })}>
            {tr('Garder seulement la plus récente', 'Keep only the latest')}
          </button>
        ) : (
          <DiskIcon name="check" class="green" size={20} />
        )}
      </div>
      {s.error ? <Alert>{s.error}</Alert> : null}
      {s.success ? <p class="success-line">{s.success}</p> : null}
      {s.list ? (
        points.length === 0 ? (
          <p class="empty">{tr('Aucune copie pour le moment.', 'No copies at the moment.')}</p>
        ) : (
          <div class="folder-list">
            {points.map((p, i) => (
              <div class="folder-row detailed">
                <span class="folder-icon"><DiskIcon name="system" size={18} /></span>
                <div class="folder-info">
                  <strong>{p.date}{i === latest ? <>{' · '}{tr('la plus récente', 'latest')}</> : null}</strong>
                  <small>{p.description || p.id}</small>
                </div>
                <button type="button" class="small-btn" disabled={s.busy} onClick={() => dispatch({ type: 'ask', ids: [p.id] })}>
                  {tr('Supprimer', 'Delete')}
                </button>
              </div>
            ))}
          </div>
        )
      ) : (
        <div class="button-row">
          <button type="button" class="secondary" disabled={s.busy} onClick={() => void loadPoints(deps, send)}>
            {s.busy ? tr('Lecture…', 'Reading…') : tr('Afficher les copies', 'Show the copies')}
          </button>
          {openTool ? (
            <button type="button" class="secondary" onClick={openTool}>{tr('Ouvrir Protection du système', 'Open System Protection')}</button>
          ) : null}
          <span class="muted">{elevationNote()}</span>
        </div>
      )}
      <p class="info-line"><DiskIcon name="info" size={14} /> {restoreInfo(label)}</p>
      {s.confirming ? (
        <Dialog
          title={confirmTitle(s.confirming.length)}
          onClose={() => dispatch({ type: 'dismiss' })}
          actions={
            <>
              <button type="button" class="secondary" onClick={() => dispatch({ type: 'dismiss' })}>{tr('Annuler', 'Cancel')}</button>
              <button type="button" class="danger-btn" onClick={() => void deletePoints(deps, send, s.confirming ?? [])}>
                {tr('Supprimer définitivement', 'Delete permanently')}
              </button>
            </>
          }
        >
          <p>
            {pick(
              <>Il ne sera plus possible de revenir à cet état du système. La suppression est <strong>définitive</strong>. Vos fichiers personnels ne sont pas touchés.</>,
              <>You will no longer be able to return to this system state. Deletion is <strong>permanent</strong>. Your personal files are not touched.</>,
            )}
          </p>
          <p class="muted">{elevationNote()}</p>
        </Dialog>
      ) : null}
    </div>
  );
}

export function DisksView({ home, explore }: { home: string; explore: (path: string) => void }) {
  const [s, dispatch] = useReducer(disksReducer, initialDisks);
  const live = useRef(true);
  const refresh = () => refreshDisks(deps, dispatch, () => live.current);
  useEffect(() => {
    live.current = true;
    refresh();
    return () => {
      live.current = false;
      if (inNativeWindow()) api.cancelSystemSpace().catch(() => {});
    };
  }, []);

  const o = s.overview;
  const openTool = (which: 'disks' | 'restore') => {
    api.openDiskTool(which).catch((e) => live.current && dispatch({ type: 'failed', error: errorText(e) }));
  };
  const hidden = o?.hidden ?? [];
  return (
    <>
      <Heading
        eyebrow={tr('DISQUES ET VOLUMES', 'DISKS AND VOLUMES')}
        title={tr('Où va votre espace disque', 'Where your disk space goes')}
        subtitle={tr(
          'Volumes, partitions cachées et espace occupé par le système, en lecture seule. Rien n’est modifié ici sans votre confirmation.',
          'Volumes, hidden partitions and space used by the system, read-only. Nothing is changed here without your confirmation.',
        )}
        actions={
          <button type="button" class="secondary" disabled={s.measuring} onClick={refresh}>
            <DiskIcon name="rotate" class={s.measuring ? 'spin' : undefined} /> {tr('Actualiser', 'Refresh')}
          </button>
        }
      />
      {s.error ? <Alert>{s.error}</Alert> : null}

      <div class="panel volumes-panel">
        <div class="panel-head">
          <div>
            <h2>{tr('Volumes', 'Volumes')}</h2>
            <p>{tr(`Disques visibles dans ${platform.fileManager}, avec leur espace libre.`, `Drives shown in ${platform.fileManager}, with their free space.`)}</p>
          </div>
          <DiskIcon name="drive" class="green" size={20} />
        </div>
        {o ? (
          <div class="folder-list">{o.volumes.map((v) => <VolumeRow volume={v} home={home} />)}</div>
        ) : (
          <Waiting>{tr('Lecture des volumes…', 'Reading volumes…')}</Waiting>
        )}
      </div>

      {hidden.length > 0 ? (
        <div class="panel hidden-panel">
          <div class="panel-head">
            <div>
              <h2>{tr('Volumes cachés du système', 'Hidden system volumes')}</h2>
              <p>{hiddenSummary(hidden)}</p>
            </div>
          </div>
          <div class="folder-list">{hidden.map((v) => <HiddenRow volume={v} />)}</div>
          <p class="info-line">
            <DiskIcon name="info" size={14} />{' '}
            {tr(
              'Zembrol ne modifie pas ces volumes : ils servent au démarrage, à la réparation ou au fonctionnement du système.',
              'Zembrol does not change these volumes: they are used to start, repair or run the system.',
            )}
          </p>
        </div>
      ) : null}

      <div class="panel system-panel">
        <div class="panel-head">
          <div>
            <h2>{systemTitle()}</h2>
            <p>
              {tr(
                'Emplacements mesurés sur votre ordinateur. Certains se nettoient avec Zembrol, d’autres avec l’outil qui les a créés.',
                'Locations measured on your computer. Some are cleaned with Zembrol, others with the tool that created them.',
              )}
            </p>
          </div>
        </div>
        {s.measuring && s.items === null ? (
          <Progress label={tr('Mesure des emplacements du système…', 'Measuring system locations…')} onCancel={() => cancelMeasure(deps, dispatch)} />
        ) : null}
        {s.items && s.items.length > 0 ? (
          <div class="folder-list">{s.items.map((i) => <SystemRow item={i} explore={explore} />)}</div>
        ) : null}
        {s.items && s.items.length === 0 ? <p class="empty">{tr('Rien de notable à signaler.', 'Nothing notable to report.')}</p> : null}
      </div>

      {o && o.restorePoints ? (
        <RestorePointsPanel label={o.restorePoints} openTool={o.restoreTool ? () => openTool('restore') : undefined} />
      ) : null}

      <div class="panel tools-panel">
        <div class="panel-head">
          <div>
            <h2>{tr('Partitionner, formater, redimensionner', 'Partition, format, resize')}</h2>
            <p>
              {tr(
                'Zembrol ne modifie pas les partitions : une erreur effacerait un volume entier, sans retour possible. Ces opérations se font avec l’outil prévu par le système.',
                'Zembrol does not change partitions: a mistake would erase a whole volume, with no way back. These operations are done with the tool provided by the system.',
              )}
            </p>
          </div>
        </div>
        {o && o.diskTool ? (
          <button type="button" class="secondary" onClick={() => openTool('disks')}>{tr(`Ouvrir ${o.diskTool}`, `Open ${o.diskTool}`)}</button>
        ) : null}
        {o && !o.diskTool ? (
          <p class="info-line">
            <DiskIcon name="info" size={14} />{' '}
            {tr(
              'Aucun outil de gestion des disques trouvé : installez « Disques » (gnome-disks) ou GParted avec le gestionnaire de paquets.',
              'No disk management tool found: install “Disks” (gnome-disks) or GParted with your package manager.',
            )}
          </p>
        ) : null}
        {o ? (
          <p class="info-line">
            <DiskIcon name="info" size={14} />{' '}
            {tr('Avant toute opération sur une partition, faites une sauvegarde complète de vos données.', 'Before any partition operation, make a full backup of your data.')}
          </p>
        ) : null}
      </div>
    </>
  );
}
