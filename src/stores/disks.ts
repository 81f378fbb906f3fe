// The Disks screen's state and texts: the overview and the system measurement it reloads each time it is shown,
// the tags and lines of a volume, and the restore-points panel with its deletion flow.
import type { DeleteResult, DiskOverview, RestoreList, RestorePoint, SystemItem, Volume } from '../api';
import { errorText } from '../bridge';
import { platform, tr } from '../env';
import { formatBytes, formatNumber } from '../format';
import { tildePath } from '../paths';

// ---- the screen ----

export interface DisksState {
  overview: DiskOverview | null;
  items: SystemItem[] | null;
  measuring: boolean;
  error: string;
}

export const initialDisks: DisksState = { overview: null, items: null, measuring: false, error: '' };

export type DisksAction =
  | { type: 'refresh' }
  | { type: 'overview'; overview: DiskOverview }
  | { type: 'measuring' }
  | { type: 'items'; items: SystemItem[] | null }
  | { type: 'failed'; error: string; measure?: boolean }
  | { type: 'cancelled' };

export function disksReducer(s: DisksState, a: DisksAction): DisksState {
  switch (a.type) {
    case 'refresh': return s.error === '' ? s : { ...s, error: '' };
    case 'overview': return { ...s, overview: a.overview };
    case 'measuring': return { ...s, measuring: true };
    // A null answer is a measurement that was superseded or cancelled: what is shown stays.
    case 'items': return a.items === null ? s : { ...s, items: a.items, measuring: false };
    case 'failed': return { ...s, error: a.error, measuring: a.measure ? false : s.measuring };
    case 'cancelled': return s.measuring ? { ...s, measuring: false } : s;
  }
}

export interface DisksDeps {
  native: boolean;
  now: () => number;
  diskOverview: () => Promise<DiskOverview>;
  systemSpace: (measureId: number) => Promise<SystemItem[] | null>;
  cancelSystemSpace: () => Promise<unknown>;
}

/** Reads the overview and measures the system places; `live` says whether the screen is still shown. */
export function refreshDisks(deps: DisksDeps, dispatch: (a: DisksAction) => void, live: () => boolean): void {
  if (!deps.native) return;
  const send = (a: DisksAction) => {
    if (live()) dispatch(a);
  };
  dispatch({ type: 'refresh' });
  deps.diskOverview().then(
    (overview) => send({ type: 'overview', overview }),
    (e) => send({ type: 'failed', error: errorText(e) }),
  );
  dispatch({ type: 'measuring' });
  // The plain time, not a job id: the backend's slot tells a newer measurement from this one.
  deps.systemSpace(deps.now()).then(
    (items) => send({ type: 'items', items: Array.isArray(items) ? items : null }),
    (e) => send({ type: 'failed', error: errorText(e), measure: true }),
  );
}

export function cancelMeasure(deps: DisksDeps, dispatch: (a: DisksAction) => void): void {
  dispatch({ type: 'cancelled' });
  deps.cancelSystemSpace().catch(() => {});
}

// ---- volumes ----

export function volumeTags(v: Volume): string[] {
  const tags: string[] = [];
  if (v.kind === 'system') tags.push(tr('Démarrage', 'Startup'));
  if (v.encrypted === true) tags.push(tr('Chiffré', 'Encrypted'));
  if (v.readOnly) tags.push(tr('Lecture seule', 'Read-only'));
  if (v.removable) tags.push(tr('Amovible', 'Removable'));
  return tags;
}

export function volumeIcon(v: Volume): 'external' | 'lock' | 'drive' {
  if (v.kind === 'external') return 'external';
  return v.encrypted === true ? 'lock' : 'drive';
}

/** The small line under a volume's name: where it is mounted, its file system and its tags. */
export function volumeDetail(v: Volume, home: string): string {
  const parts = [v.mount ? tildePath(v.mount, home) : '', v.fileSystem.toUpperCase(), ...volumeTags(v)];
  return parts.filter((p) => p !== '').join(' · ');
}

export function usedText(v: Volume): string {
  return tr(`${formatBytes(v.used)} utilisés sur ${formatBytes(v.total)}`, `${formatBytes(v.used)} used of ${formatBytes(v.total)}`);
}

export function freeText(v: Volume): string {
  if (typeof v.available !== 'number') return '';
  return tr(`${formatBytes(v.available)} libres`, `${formatBytes(v.available)} free`);
}

export function hiddenDetail(v: Volume): string {
  return [v.fileSystem, v.mount ?? ''].filter((p) => p !== '').join(' · ');
}

export function hiddenSummary(hidden: Volume[]): string {
  const size = formatBytes(hidden.reduce((sum, v) => sum + (v.used || 0), 0));
  return tr(
    `Invisibles dans ${platform.fileManager}, ils occupent ${size} sur le disque.`,
    `Not shown in ${platform.fileManager}, they take ${size} on disk.`,
  );
}

// ---- system places ----

export function itemSize(item: SystemItem): string {
  return `${item.partial ? '≥ ' : ''}${formatBytes(item.bytes)}`;
}

export function partialTip(): string {
  return tr(
    'Mesure partielle : certains dossiers demandent les droits administrateur.',
    'Partial measure: some folders need administrator rights.',
  );
}

export function systemTitle(): string {
  return platform.mac ? tr('Ce que contient « Données système »', 'What “System Data” contains') : tr('Ce qu’occupe le système', 'What the system takes up');
}

// ---- restore points ----

const onWindows = () => platform.os === 'windows';

export interface RestoreState {
  list: RestoreList | null;
  busy: boolean;
  confirming: string[] | null;
  success: string;
  error: string;
}

export const initialRestore: RestoreState = { list: null, busy: false, confirming: null, success: '', error: '' };

export type RestoreAction =
  | { type: 'loading' }
  | { type: 'loaded'; list: RestoreList }
  | { type: 'ask'; ids: string[] }
  | { type: 'dismiss' }
  | { type: 'deleting' }
  | { type: 'deleted'; ids: string[]; result: DeleteResult }
  | { type: 'failed'; error: string };

export function restoreReducer(s: RestoreState, a: RestoreAction): RestoreState {
  switch (a.type) {
    case 'loading': return { ...s, busy: true, error: '' };
    case 'loaded': return { ...s, busy: false, list: { points: Array.isArray(a.list?.points) ? a.list.points : [], used: a.list?.used ?? null } };
    case 'ask': return a.ids.length === 0 ? s : { ...s, confirming: a.ids };
    case 'dismiss': return s.confirming === null ? s : { ...s, confirming: null };
    case 'deleting': return { ...s, confirming: null, busy: true, error: '', success: '' };
    case 'deleted': {
      const gone = new Set(a.ids);
      const list = s.list ? { ...s.list, points: s.list.points.filter((p) => !gone.has(p.id)) } : s.list;
      return { ...s, busy: false, list, success: deletedText(a.result) };
    }
    case 'failed': return { ...s, busy: false, error: a.error };
  }
}

/** Every point but the latest (the last one: they come oldest first). */
export function allButLatest(points: RestorePoint[]): string[] {
  return points.slice(0, -1).map((p) => p.id);
}

export function deletedText(r: DeleteResult): string {
  let t = tr(`${formatNumber(r.deleted)} supprimé(s)`, `${formatNumber(r.deleted)} deleted`);
  if (r.freedBytes) t += tr(` · ${formatBytes(r.freedBytes)} libérés`, ` · ${formatBytes(r.freedBytes)} freed`);
  return `${t}.`;
}

export function copiesText(list: RestoreList): string {
  const n = list.points.length;
  let t = tr(`${formatNumber(n)} copie(s)`, `${formatNumber(n)} ${n > 1 ? 'copies' : 'copy'}`);
  if (list.used) t += tr(` · ${formatBytes(list.used)} occupés`, ` · ${formatBytes(list.used)} used`);
  return t;
}

export function restoreTitle(label: string): string {
  return onWindows() ? tr('Points de restauration', 'Restore points') : tr(`Instantanés ${label}`, `${label} snapshots`);
}

export function restoreIntro(label: string): string {
  return onWindows()
    ? tr(
        'Windows garde des copies du système pour revenir en arrière après une installation ratée.',
        'Windows keeps copies of the system to roll back after a failed installation.',
      )
    : tr(
        `${label} garde des copies du système pour revenir en arrière après une mise à jour ratée.`,
        `${label} keeps copies of the system to roll back after a failed update.`,
      );
}

export function elevationNote(): string {
  return onWindows()
    ? tr('Windows demandera l’autorisation administrateur.', 'Windows will ask for administrator permission.')
    : tr('Votre mot de passe administrateur sera demandé.', 'Your administrator password will be requested.');
}

export function restoreInfo(label: string): string {
  return onWindows()
    ? tr('Le réglage de l’espace réservé se fait dans Protection du système.', 'The reserved space is set in System Protection.')
    : tr(`La planification et la rétention se règlent dans ${label}.`, `Scheduling and retention are set in ${label}.`);
}

export function confirmTitle(n: number): string {
  return n > 1 ? tr(`Supprimer ${n} copies ?`, `Delete ${n} copies?`) : tr('Supprimer cette copie ?', 'Delete this copy?');
}

export interface RestoreDeps {
  restorePoints: () => Promise<RestoreList>;
  deleteRestorePoints: (ids: string[]) => Promise<DeleteResult>;
}

export async function loadPoints(deps: RestoreDeps, dispatch: (a: RestoreAction) => void): Promise<void> {
  dispatch({ type: 'loading' });
  try {
    dispatch({ type: 'loaded', list: await deps.restorePoints() });
  } catch (e) {
    dispatch({ type: 'failed', error: errorText(e) });
  }
}

export async function deletePoints(deps: RestoreDeps, dispatch: (a: RestoreAction) => void, ids: string[]): Promise<void> {
  dispatch({ type: 'deleting' });
  try {
    dispatch({ type: 'deleted', ids, result: await deps.deleteRestorePoints(ids) });
  } catch (e) {
    dispatch({ type: 'failed', error: errorText(e) });
  }
}

