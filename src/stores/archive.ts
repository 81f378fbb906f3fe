// The verified copy ("archive") of chosen items: the list of items, the running copy and its report, kept for the
// whole page so they survive a change of section. A plain store: screens and other panels (the Git projects one)
// add items to it. Nothing is removed by the copy itself; the verified originals go to the cleanup road.
import type { CleanupItem, Entry } from '../api';
import { errorText } from '../bridge';
import { startJob } from '../jobs';
import { createStore } from '../store';

export type DestinationKind = 'googleDrive' | 'pCloud' | 'cloud' | 'volume' | 'folder' | 'local';

export interface Destination {
  kind: DestinationKind;
  name: string;
  path: string;
  availableBytes: number | null;
  note: string | null;
}

export type ArchiveOutcome = 'verified' | 'skipped' | 'failed';

export interface ArchivedItem {
  path: string;
  archivedTo: string | null;
  outcome: ArchiveOutcome;
  message: string | null;
  bytes: number;
  files: number;
  fingerprint: string;
}

export interface ArchiveReport {
  destination: string;
  items: ArchivedItem[];
  verified: number;
  bytes: number;
  cancelled: boolean;
}

export interface ArchiveProgress { doneBytes: number; totalBytes: number; current: string }

export type ArchiveEvent =
  | { opId: number; kind: 'progress'; progress: ArchiveProgress }
  | { opId: number; kind: 'done'; report: ArchiveReport }
  | { opId: number; kind: 'error'; message: string };

export interface ArchiveState {
  /** Unique by path, in the order added. */
  items: Entry[];
  progress: ArchiveProgress | null;
  report: ArchiveReport | null;
  error: string;
  /** The job followed; 0 when none. Events of any other id are ignored. */
  currentId: number;
}

export const initialArchive: ArchiveState = { items: [], progress: null, report: null, error: '', currentId: 0 };

export type ArchiveAction =
  | { type: 'add'; entries: Entry[] }
  | { type: 'remove'; path: string }
  | { type: 'start'; id: number }
  | { type: 'start-failed'; id: number; error: string }
  | { type: 'browser-only'; error: string }
  | { type: 'event'; event: ArchiveEvent }
  | { type: 'reset' };

export function archiveReducer(s: ArchiveState, a: ArchiveAction): ArchiveState {
  switch (a.type) {
    case 'add': {
      const seen = new Set(s.items.map((i) => i.path));
      const added: Entry[] = [];
      for (const e of a.entries) {
        if (seen.has(e.path)) continue;
        seen.add(e.path);
        added.push(e);
      }
      return added.length === 0 ? s : { ...s, items: [...s.items, ...added] };
    }
    case 'remove': {
      const items = s.items.filter((i) => i.path !== a.path);
      return items.length === s.items.length ? s : { ...s, items };
    }
    case 'start':
      return { ...s, currentId: a.id, error: '', report: null, progress: { doneBytes: 0, totalBytes: 0, current: '' } };
    case 'start-failed':
      return s.currentId === a.id ? { ...s, currentId: 0, progress: null, error: a.error } : s;
    case 'browser-only':
      return { ...s, error: a.error };
    case 'reset':
      return { ...s, items: [], report: null, error: '' };
    case 'event': {
      const e = a.event;
      if (!e || s.currentId === 0 || e.opId !== s.currentId) return s;
      if (e.kind === 'progress') {
        const p = (e as { progress?: Partial<ArchiveProgress> }).progress ?? {};
        return { ...s, progress: { doneBytes: p.doneBytes ?? 0, totalBytes: p.totalBytes ?? 0, current: p.current ?? '' } };
      }
      const ended = { ...s, currentId: 0, progress: null };
      if (e.kind === 'done') return { ...ended, report: (e as { report?: ArchiveReport }).report ?? null };
      return { ...ended, error: String((e as { message?: unknown }).message ?? '') };
    }
  }
}

/** The total to copy: the items' allocated sizes, an unmeasured one counting 0. */
export const archiveTotal = (items: readonly Entry[]) => items.reduce((sum, i) => sum + (i.allocated ?? 0), 0);

/** Whether the known free space of a destination is too small for the total; unknown space never refuses. */
export const notEnoughSpace = (destination: Destination | null, total: number) =>
  !!destination && destination.availableBytes !== null && destination.availableBytes !== undefined &&
  destination.availableBytes < total;

/**
 * The choice after a new list of destinations: the fresh record of the same path (so its free space is current),
 * else a picked folder (or this computer) stays, else nothing.
 */
export function reResolve(list: readonly Destination[], chosen: Destination | null): Destination | null {
  if (!chosen) return null;
  const fresh = list.find((d) => d.path === chosen.path);
  if (fresh) return fresh;
  return chosen.kind === 'folder' || chosen.kind === 'local' ? chosen : null;
}

export const verifiedItems = (report: ArchiveReport | null): ArchivedItem[] =>
  (report?.items ?? []).filter((i) => i.outcome === 'verified');

/** What the cleanup panel receives: each verified original with the fingerprint the copy recorded. */
export const cleanupItems = (report: ArchiveReport | null): CleanupItem[] =>
  verifiedItems(report).map(({ path, fingerprint }) => ({ path, fingerprint }));

/** Measures every chosen path at once; all of them, or the first failure's text (then none is to be added). */
export async function measureEntries(paths: readonly string[], appEntry: (path: string) => Promise<unknown>): Promise<Entry[]> {
  try {
    return (await Promise.all(paths.map((p) => appEntry(p)))) as Entry[];
  } catch (e) {
    throw errorText(e);
  }
}

/** A dialog's answer as a list of paths: one answer is a list of one, a cancelled dialog none. */
export const dialogPaths = (answer: unknown): string[] =>
  (Array.isArray(answer) ? answer : answer ? [answer] : []).filter((p): p is string => typeof p === 'string' && p !== '');

export function progressValue(p: ArchiveProgress): number | null {
  return p.totalBytes > 0 ? Math.round((100 * p.doneBytes) / p.totalBytes) : null;
}

export interface ArchiveDeps {
  native: boolean;
  browserOnlyText: () => string;
  nextJobId: () => number;
  startArchive: (paths: string[], destination: string, opId: number) => Promise<unknown>;
  cancelArchive: () => Promise<unknown>;
}

export function createArchive(deps: ArchiveDeps) {
  const store = createStore(archiveReducer, initialArchive);

  async function start(destination: string): Promise<void> {
    const paths = store.get().items.map((i) => i.path);
    await startJob(deps, {
      browserOnly: (error) => store.dispatch({ type: 'browser-only', error }),
      started: (id) => store.dispatch({ type: 'start', id }),
      failed: (id, error) => store.dispatch({ type: 'start-failed', id, error }),
      run: (id) => deps.startArchive(paths, destination, id),
    });
  }

  // The store changes nothing until the job's last event arrives.
  const cancel = () => void deps.cancelArchive().catch(() => {});

  return {
    store,
    start,
    cancel,
    add: (entries: Entry[]) => store.dispatch({ type: 'add', entries }),
    remove: (path: string) => store.dispatch({ type: 'remove', path }),
    reset: () => store.dispatch({ type: 'reset' }),
    onEvent: (event: ArchiveEvent) => store.dispatch({ type: 'event', event }),
  };
}

export type Archive = ReturnType<typeof createArchive>;
