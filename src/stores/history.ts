// The operation journal and the restore list: what each journal line says, which trashed items are shown, and
// the restore flow. Both views hold only what they loaded and reload when the shell's history version changes.
import type { HistoryEntry, Trashed, TrashedStatus } from '../api';
import { errorText } from '../bridge';
import { platform, tr } from '../env';
import { formatNumber } from '../format';
import { baseName, tildePath } from '../paths';

export const HISTORY_LIMIT = 200;

// ---- the log ----

export interface KindInfo { label: string; icon: string; counted: boolean }

export function kindInfo(kind: string): KindInfo {
  const k = (label: string, icon: string, counted: boolean): KindInfo => ({ label, icon, counted });
  switch (kind) {
    case 'scan': return k(tr('Analyse', 'Scan'), 'folderSearch', false);
    case 'trash': return k(platform.trash, 'trash', true);
    case 'delete': return k(tr('Suppression définitive', 'Permanent deletion'), 'erase', true);
    case 'emptyTrash': return k(tr('Corbeille vidée', `${platform.trash} emptied`), 'trash', false);
    case 'toolClean': return k(tr('Nettoyage d’outil', 'Tool cleanup'), 'wrench', false);
    case 'dockerImage': return k(tr('Image Docker supprimée', 'Docker image deleted'), 'box', false);
    case 'cargoClean': return k('cargo clean', 'wrench', false);
    case 'uninstall': return k(tr('Désinstallation', 'Uninstall'), 'appWindow', true);
    case 'archive': return k(tr('Archivage', 'Archive'), 'box', true);
    case 'compress': return k(tr('Compression en ZIP', 'ZIP compression'), 'zip', true);
    case 'compressInPlace': return k(tr('Compression sur place', 'In-place compression'), 'zip', true);
    case 'snapshots': return k(tr('Instantanés locaux supprimés', 'Local snapshots deleted'), 'layers', false);
    case 'restorePoints': return k(tr('Points de restauration supprimés', 'Restore points deleted'), 'layers', false);
    case 'restore': return k(tr('Restauration', 'Restore'), 'restore', true);
    case 'cloud': return k(tr('Espace cloud libéré', 'Cloud space freed'), 'cloudDown', true);
    default: return k(kind, 'history', false);
  }
}

export function entryName(e: HistoryEntry): string {
  return e.auto === true ? tr('Nettoyage planifié', 'Scheduled cleanup') : kindInfo(e.kind).label;
}

const num = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** The middle text of a journal row. */
export function entryCounts(e: HistoryEntry): string {
  if (e.kind === 'scan') {
    return tr(`${formatNumber(e.files)} fichiers · ${formatNumber(e.dirs)} dossiers`, `${formatNumber(e.files)} files · ${formatNumber(e.dirs)} folders`);
  }
  if (kindInfo(e.kind).counted) {
    let t = tr(`${formatNumber(e.done ?? 0)} traité(s)`, `${formatNumber(e.done ?? 0)} done`);
    if (num(e.requested) && e.requested !== 0) t += tr(` · ${e.requested} demandé(s)`, ` · ${e.requested} requested`);
    if (num(e.skipped)) t += tr(` · ${e.skipped} ignoré(s)`, ` · ${e.skipped} skipped`);
    if (num(e.failed)) t += tr(` · ${e.failed} échec(s)`, ` · ${e.failed} failed`);
    if (e.cancelled === true) t += tr(' · arrêté', ' · stopped');
    return t;
  }
  if (typeof e.detail === 'string' && e.detail !== '') return e.detail;
  const items = Array.isArray(e.items) ? e.items.length : e.items;
  if (num(items)) return tr(`${items} élément(s)`, `${items} item(s)`);
  return '';
}

/** The size at the right of a row: what a scan measured, else what a run estimated, else what it freed. */
export function entrySize(e: HistoryEntry): number | null {
  if (e.kind === 'scan') return num(e.allocated) ? e.allocated : null;
  if (num(e.estimatedBytes)) return e.estimatedBytes;
  return num(e.freedBytes) ? e.freedBytes : null;
}

export type ItemLine = { path: string; outcome: string; message?: string | null; allocated?: number | null };

export function entryItems(e: HistoryEntry): ItemLine[] {
  if (!Array.isArray(e.items)) return [];
  return e.items.filter((i): i is ItemLine => !!i && typeof i === 'object' && typeof i.path === 'string');
}

export function outcomeLabel(outcome: string): string {
  switch (outcome) {
    case 'done': return tr('Traité', 'Done');
    case 'verified': return tr('Vérifié', 'Verified');
    case 'partial': return tr('Gardé en place', 'Kept in place');
    case 'freed': return tr('Libéré', 'Freed');
    case 'requested': return tr('Demandé', 'Requested');
    case 'skipped': return tr('Ignoré', 'Skipped');
    case 'failed': return tr('Échec', 'Failed');
    default: return outcome;
  }
}

/** The tag's style: successes share one; the others are styled by their own name. */
export function outcomeClass(outcome: string): string {
  return outcome === 'done' || outcome === 'verified' || outcome === 'freed' ? 'success' : outcome;
}

/** Only these outcomes say that the size was really handled. */
export const showsItemSize = (outcome: string) => outcome === 'done' || outcome === 'freed';

export interface LogState { entries: HistoryEntry[] | null; error: string; open: string | null }
export const initialLog: LogState = { entries: null, error: '', open: null };

export type LogAction =
  | { type: 'loaded'; entries: HistoryEntry[] }
  | { type: 'failed'; error: string }
  | { type: 'unfold'; id: string };

export function logReducer(s: LogState, a: LogAction): LogState {
  switch (a.type) {
    case 'loaded': return { ...s, entries: Array.isArray(a.entries) ? a.entries : [], error: '' };
    // The previous list stays under the error.
    case 'failed': return { ...s, error: a.error };
    case 'unfold': return { ...s, open: s.open === a.id ? null : a.id };
  }
}

// ---- the restore list ----

export function statusTag(status: TrashedStatus | string): { label: string; cls: string } {
  switch (status) {
    case 'inTrash': return { label: tr('Dans la Corbeille', `In the ${platform.trash}`), cls: 'cache' };
    case 'restored': return { label: tr('À sa place', 'Back in place'), cls: 'protege' };
    case 'gone': return { label: tr('Corbeille vidée', `${platform.trash} emptied`), cls: 'personnel' };
    default: return { label: tr('État inconnu', 'Unknown status'), cls: 'attention' };
  }
}

/** Restoring is tried for items still in the Trash, and for those whose state could not be read. */
export const restorable = (r: Trashed) => r.status === 'inTrash' || r.status === 'unknown';

export function shownRecords(records: Trashed[], full: boolean): Trashed[] {
  return full ? records : records.filter(restorable);
}

export function restoreFigures(records: Trashed[]) {
  const inTrash = records.filter((r) => r.status === 'inTrash');
  return {
    restorable: inTrash.length,
    bytes: inTrash.reduce((sum, r) => sum + (r.allocated || 0), 0),
    total: records.length,
  };
}

export function nothingShownText(records: Trashed[]): string {
  return records.length > 0
    ? tr(
      'Rien à restaurer : la Corbeille a été vidée ou les éléments ont été remis en place.',
      `Nothing to restore: the ${platform.trash} was emptied or the items were put back.`,
    )
    : tr('Zembrol n’a encore rien placé dans la Corbeille.', `Zembrol has not moved anything to the ${platform.trash} yet.`);
}

/** "{name} is back in {folder}.", the folder keeping its trailing separator. */
export function restoredLine(path: string, home: string): string {
  const name = baseName(path);
  const at = path.lastIndexOf(name);
  const folder = tildePath(at > 0 ? path.slice(0, at) : path, home);
  return tr(`${name} est de retour dans ${folder}.`, `${name} is back in ${folder}.`);
}

export interface RestoreState {
  records: Trashed[] | null;
  error: string;
  success: string;
  /** The path being put back; one restore at a time. */
  restoring: string | null;
  full: boolean;
}

export const initialRestore: RestoreState = { records: null, error: '', success: '', restoring: null, full: false };

export type RestoreAction =
  | { type: 'loaded'; records: Trashed[] }
  | { type: 'failed'; error: string }
  | { type: 'restoring'; path: string }
  | { type: 'restored'; line: string }
  | { type: 'restore-failed'; error: string }
  | { type: 'full'; on: boolean };

export function restoreReducer(s: RestoreState, a: RestoreAction): RestoreState {
  switch (a.type) {
    case 'loaded': return { ...s, records: Array.isArray(a.records) ? a.records : [] };
    case 'failed': return { ...s, error: a.error };
    case 'restoring': return { ...s, restoring: a.path, error: '', success: '' };
    case 'restored': return { ...s, restoring: null, success: a.line };
    case 'restore-failed': return { ...s, restoring: null, error: a.error };
    case 'full': return { ...s, full: a.on };
  }
}

export interface RestoreDeps {
  trashedItems: () => Promise<Trashed[]>;
  restoreItem: (path: string) => Promise<unknown>;
  onRestored: () => void;
}

export async function loadRestore(deps: RestoreDeps, dispatch: (a: RestoreAction) => void): Promise<void> {
  try {
    dispatch({ type: 'loaded', records: await deps.trashedItems() });
  } catch (e) {
    dispatch({ type: 'failed', error: errorText(e) });
  }
}

/** Puts one item back; the success line names it, a refusal shows the backend's sentence. */
export async function restoreOne(deps: RestoreDeps, dispatch: (a: RestoreAction) => void, record: Trashed, home: string): Promise<void> {
  dispatch({ type: 'restoring', path: record.path });
  try {
    await deps.restoreItem(record.path);
  } catch (e) {
    dispatch({ type: 'restore-failed', error: errorText(e) });
    return;
  }
  dispatch({ type: 'restored', line: restoredLine(record.path, home) });
  deps.onRestored();
  await loadRestore(deps, dispatch);
}
