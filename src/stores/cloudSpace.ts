// The cloud tool's jobs: the scan of the synced folders and the freeing of local copies, which share one job slot
// in the backend. Created once by the shell, so a result, a running job and a report survive a change of section.
import type { CleanupItem, CloudFreeEvent, CloudScan, CloudSpaceEvent, FreedItem, FreeReport, LocalFile } from '../api';
import { startJob } from '../jobs';
import { plural, tr } from '../env';
import { formatBytes, formatNumber } from '../format';
import { createStore } from '../store';

export interface CloudReport { report: FreeReport; freeBefore: number | null; freeAfter: number | null }

export interface CloudSpaceState {
  scan: CloudScan | null;
  progress: { files: number; current: string } | null;
  freeing: { total: number; results: FreedItem[] } | null;
  report: CloudReport | null;
  error: string;
  scanId: number;
  freeId: number;
}

export const initialCloudSpace: CloudSpaceState = {
  scan: null, progress: null, freeing: null, report: null, error: '', scanId: 0, freeId: 0,
};

export type CloudSpaceAction =
  | { type: 'scan-start'; id: number }
  | { type: 'scan-failed'; id: number; error: string }
  | { type: 'free-start'; id: number; total: number }
  | { type: 'free-failed'; id: number; error: string }
  | { type: 'browser-only'; error: string }
  | { type: 'cancel' }
  | { type: 'clear-report' }
  | { type: 'space-event'; event: CloudSpaceEvent }
  | { type: 'free-event'; event: CloudFreeEvent };

export function cloudSpaceReducer(s: CloudSpaceState, a: CloudSpaceAction): CloudSpaceState {
  switch (a.type) {
    case 'scan-start':
      return { ...s, scanId: a.id, error: '', progress: { files: 0, current: '' } };
    case 'scan-failed':
      return s.scanId === a.id ? { ...s, scanId: 0, progress: null, error: a.error } : s;
    case 'free-start':
      return { ...s, freeId: a.id, error: '', report: null, freeing: { total: a.total, results: [] } };
    case 'free-failed':
      return s.freeId === a.id ? { ...s, freeId: 0, freeing: null, error: a.error } : s;
    case 'browser-only':
      return { ...s, error: a.error };
    case 'cancel':
      // A freeing job still sends its end; until then its progress stays.
      return s.freeId !== 0 ? s : { ...s, scanId: 0, progress: null };
    case 'clear-report':
      return { ...s, report: null };
    case 'space-event': {
      const e = a.event;
      if (!e || s.scanId === 0 || e.scanId !== s.scanId) return s;
      if (e.kind === 'progress') return { ...s, progress: { files: e.files ?? 0, current: e.current ?? '' } };
      const { scanId: _id, kind: _kind, ...scan } = e;
      return { ...s, scanId: 0, progress: null, scan: scan as CloudScan };
    }
    case 'free-event': {
      const e = a.event;
      if (!e || s.freeId === 0 || e.opId !== s.freeId) return s;
      if (e.kind === 'item') {
        if (!s.freeing) return s;
        return { ...s, freeing: { ...s.freeing, results: [...s.freeing.results, e.result] } };
      }
      const gone = new Set(
        (e.report?.items ?? []).filter((i) => i.outcome === 'freed' || i.outcome === 'requested').map((i) => i.path),
      );
      const scan = s.scan && gone.size > 0 ? { ...s.scan, files: s.scan.files.filter((f) => !gone.has(f.path)) } : s.scan;
      return {
        ...s, freeId: 0, freeing: null, scan,
        report: { report: e.report, freeBefore: e.freeBefore ?? null, freeAfter: e.freeAfter ?? null },
      };
    }
  }
}

/** Whole days since the file was last used; a file never used (0) is older than any choice. */
export function ageDays(lastUsedUnix: number, nowSeconds: number): number {
  if (!lastUsedUnix) return Number.POSITIVE_INFINITY;
  return Math.floor((nowSeconds - lastUsedUnix) / 86400);
}

/** The files the list shows under a service filter (−1: all) and a minimum age in days (0: any). */
export function shownFiles(files: LocalFile[], service: number, days: number, nowSeconds: number): LocalFile[] {
  return files.filter((f) => (service === -1 || f.provider === service) && (days === 0 || ageDays(f.lastUsedUnix, nowSeconds) >= days));
}

/** "Libérer {size} ({n} fichier{s})" / "Free {size} ({n} file{s})". */
export function freeButtonText(bytes: number, n: number): string {
  const s = plural(n, '', 's', '', 's');
  return tr(`Libérer ${formatBytes(bytes)} (${formatNumber(n)} fichier${s})`, `Free ${formatBytes(bytes)} (${formatNumber(n)} file${s})`);
}

export interface CloudSpaceDeps {
  native: boolean;
  browserOnlyText: () => string;
  nextJobId: () => number;
  startCloudScan: (scanId: number) => Promise<unknown>;
  startCloudFree: (items: CleanupItem[], opId: number) => Promise<unknown>;
  cancelCloud: () => Promise<unknown>;
}

export function createCloudSpace(deps: CloudSpaceDeps) {
  const store = createStore(cloudSpaceReducer, initialCloudSpace);

  async function start(): Promise<void> {
    await startJob(deps, {
      browserOnly: (error) => store.dispatch({ type: 'browser-only', error }),
      started: (id) => store.dispatch({ type: 'scan-start', id }),
      failed: (id, error) => store.dispatch({ type: 'scan-failed', id, error }),
      run: (id) => deps.startCloudScan(id),
    });
  }

  async function free(items: CleanupItem[]): Promise<void> {
    await startJob(deps, {
      started: (id) => store.dispatch({ type: 'free-start', id, total: items.length }),
      failed: (id, error) => store.dispatch({ type: 'free-failed', id, error }),
      run: (id) => deps.startCloudFree(items, id),
    });
  }

  function cancel(): void {
    store.dispatch({ type: 'cancel' });
    deps.cancelCloud().catch(() => {});
  }

  return {
    store,
    start,
    free,
    cancel,
    clearReport: () => store.dispatch({ type: 'clear-report' }),
    onSpace: (event: CloudSpaceEvent) => store.dispatch({ type: 'space-event', event }),
    onFree: (event: CloudFreeEvent) => store.dispatch({ type: 'free-event', event }),
  };
}

export type CloudSpace = ReturnType<typeof createCloudSpace>;
