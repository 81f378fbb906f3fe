// The storage overview the dashboard shows: folded from the backend's `overview` events of the current run. The
// first run waits until the window is actually visible; Refresh runs again without deferring the heavy jobs.
import type { Disk } from '../api';
import { errorText } from '../bridge';
import { startJob } from '../jobs';
import { createStore, useStore } from '../store';

export interface OverviewFolder {
  key: string; name: string; path: string; bytes: number | null; exists: boolean; partial: boolean; risk: string; note: string;
}
export interface Rebuildable { project: string; path: string; kind: string; ecosystem: string; bytes: number; partial: boolean; modifiedUnix: number | null }
/** `size` is Docker's own text ("1.2GB"), as the docker program prints it. */
export interface DockerImage { id: string; name: string; size: string; referenced: boolean }
export interface LegacyDb { name: string; bytes: number; modifiedUnix: number }

export interface OverviewReport {
  folders: OverviewFolder[];
  rebuildables: Rebuildable[];
  images: DockerImage[];
  dockerAvailable?: boolean;
  legacyDbs?: LegacyDb[];
  disk?: Disk | null;
  total: number;
  done: number;
}

export const emptyReport = (total = 0): OverviewReport => ({ folders: [], images: [], rebuildables: [], total, done: 0 });

export interface OverviewState { currentId: number; report: OverviewReport; loading: boolean; deep: boolean; error: string }
export const initialOverview: OverviewState = { currentId: 0, report: emptyReport(), loading: false, deep: false, error: '' };

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type OverviewEvent = { scanId: number; kind: string; [k: string]: any };

export type OverviewAction =
  | { type: 'start'; id: number }
  | { type: 'failed'; error: string }
  | { type: 'cancel' }
  | { type: 'event'; event: OverviewEvent };

export function foldOverview(r: OverviewReport, e: OverviewEvent): OverviewReport {
  switch (e.kind) {
    case 'started':
      return emptyReport(e.total ?? 0);
    case 'disk':
      return { ...r, disk: e.disk ?? null, done: r.done + 1 };
    case 'folder':
      return { ...r, folders: [...r.folders, e.folder], done: r.done + 1 };
    case 'rebuildable': {
      const list = [...r.rebuildables, e.item as Rebuildable];
      // A stable sort keeps equal sizes in arrival order.
      list.sort((a, b) => b.bytes - a.bytes);
      return { ...r, rebuildables: list, done: r.done + 1 };
    }
    case 'docker':
      return { ...r, dockerAvailable: e.available, images: e.images ?? [], done: r.done + 1 };
    case 'cursor':
      return { ...r, legacyDbs: e.legacyDbs ?? [], done: r.done + 1 };
    case 'more':
      return { ...r, total: r.total + (e.count ?? 0) };
    default:
      return r;
  }
}

export function overviewReducer(s: OverviewState, a: OverviewAction): OverviewState {
  switch (a.type) {
    case 'start':
      return { currentId: a.id, report: emptyReport(), loading: true, deep: false, error: '' };
    case 'failed':
      return { ...s, currentId: 0, loading: false, deep: false, error: a.error };
    case 'cancel':
      return { ...s, currentId: 0, loading: false, deep: false };
    case 'event': {
      const e = a.event;
      if (s.currentId === 0 || e.scanId !== s.currentId) return s;
      if (e.kind === 'lightDone') return { ...s, loading: false, deep: true };
      if (e.kind === 'done') return { ...s, currentId: 0, loading: false, deep: false };
      return { ...s, report: foldOverview(s.report, e) };
    }
  }
}

export function overviewProgress(r: OverviewReport): number {
  return r.total > 0 ? Math.min(100, Math.round((100 * r.done) / r.total)) : 0;
}

export interface OverviewDeps {
  native: boolean;
  browserOnlyText: () => string;
  nextJobId: () => number;
  startOverviewScan: (scanId: number, deferHeavy: boolean) => Promise<unknown>;
  cancelOverviewScan: () => Promise<unknown>;
}

export function createOverview(deps: OverviewDeps) {
  const store = createStore(overviewReducer, initialOverview);
  let firstDone = false;

  async function start(deferHeavy: boolean): Promise<void> {
    await startJob(deps, {
      browserOnly: (error) => store.dispatch({ type: 'failed', error }),
      started: (id) => store.dispatch({ type: 'start', id }),
      failed: (_id, error) => store.dispatch({ type: 'failed', error }),
      run: (id) => deps.startOverviewScan(id, deferHeavy),
    });
  }

  /** At most once per page load: now when the window is visible (or when that is unknown), else when first shown. */
  function first(visible: boolean): void {
    if (firstDone || !visible) return;
    firstDone = true;
    void start(true);
  }

  function cancel(): void {
    store.dispatch({ type: 'cancel' });
    deps.cancelOverviewScan().catch((e) => store.dispatch({ type: 'failed', error: errorText(e) }));
  }

  const onEvent = (event: OverviewEvent) => store.dispatch({ type: 'event', event });
  return { store, first, refresh: () => start(false), cancel, onEvent };
}

export type Overview = ReturnType<typeof createOverview>;
export const useOverviewScan = (o: Overview) => ({ ...useStore(o.store), ...o });
