import type { ScanSummary } from '../api';
import { startJob } from '../jobs';
import { createStore } from '../store';

export interface TreeProgress {
  files: number;
  allocated: number;
  current: string;
}

export interface TreeScanState {
  summary: ScanSummary | null;
  progress: TreeProgress | null;
  root: string | null;
  error: string;
  stalled: boolean;
  version: number;
  currentId: number;
  lastCount: number;
  lastCountAt: number;
}

export const STALL_MS = 8000;

export const initialTreeScan: TreeScanState = {
  summary: null,
  progress: null,
  root: null,
  error: '',
  stalled: false,
  version: 0,
  currentId: 0,
  lastCount: -1,
  lastCountAt: 0,
};

export type TreeScanEvent =
  | { scanId: number; kind: 'progress'; progress: TreeProgress }
  | { scanId: number; kind: 'done'; summary: ScanSummary }
  | { scanId: number; kind: 'error'; message: string }
  | { scanId: number; kind: string; [k: string]: unknown };

export type TreeScanAction =
  | { type: 'start'; id: number; root: string; now: number }
  | { type: 'start-failed'; id: number; error: string }
  | { type: 'browser-only'; error: string }
  | { type: 'event'; event: TreeScanEvent; now: number }
  | { type: 'restored'; summary: ScanSummary }
  | { type: 'summary'; summary: ScanSummary | null }
  | { type: 'bump' }
  | { type: 'cancel' };

const ended = (s: TreeScanState): TreeScanState => ({ ...s, currentId: 0, root: null, progress: null, stalled: false });

export function treeScanReducer(s: TreeScanState, a: TreeScanAction): TreeScanState {
  switch (a.type) {
    case 'start':
      return {
        ...s,
        currentId: a.id,
        error: '',
        root: a.root,
        progress: { files: 0, allocated: 0, current: a.root },
        stalled: false,
        lastCount: -1,
        lastCountAt: a.now,
      };
    case 'start-failed':
      return s.currentId === a.id ? { ...ended(s), error: a.error } : s;
    case 'browser-only':
      return { ...s, error: a.error };
    case 'cancel':
      return ended(s);
    case 'restored':
      return s.currentId !== 0 ? s : { ...s, summary: a.summary, version: s.version + 1 };
    case 'summary':
      return { ...s, summary: a.summary };
    case 'bump':
      return { ...s, version: s.version + 1 };
    case 'event': {
      const e = a.event;
      if (!e || s.currentId === 0 || e.scanId !== s.currentId) return s;
      if (e.kind === 'progress') {
        const progress = (e as { progress: TreeProgress }).progress;
        let { lastCount, lastCountAt } = s;
        if (progress.files !== lastCount) {
          lastCount = progress.files;
          lastCountAt = a.now;
        }
        return { ...s, progress, lastCount, lastCountAt, stalled: a.now - lastCountAt > STALL_MS };
      }
      if (e.kind === 'done') {
        return { ...ended(s), summary: (e as { summary: ScanSummary }).summary, version: s.version + 1 };
      }
      if (e.kind === 'error') return { ...ended(s), error: String((e as { message: unknown }).message ?? '') };
      return ended(s);
    }
  }
}

export interface TreeScanDeps {
  native: boolean;
  browserOnlyText: () => string;
  nextJobId: () => number;
  now: () => number;
  treeSummary: () => Promise<ScanSummary | null>;
  startTreeScan: (root: string, scanId: number) => Promise<unknown>;
  cancelTreeScan: () => Promise<unknown>;
}

export function createTreeScan(deps: TreeScanDeps) {
  const store = createStore(treeScanReducer, initialTreeScan);

  async function start(path: string): Promise<void> {
    await startJob(deps, {
      browserOnly: (error) => store.dispatch({ type: 'browser-only', error }),
      started: (id) => store.dispatch({ type: 'start', id, root: path, now: deps.now() }),
      failed: (id, error) => store.dispatch({ type: 'start-failed', id, error }),
      run: (id) => deps.startTreeScan(path, id),
    });
  }

  function cancel(): void {
    store.dispatch({ type: 'cancel' });
    deps.cancelTreeScan().catch(() => {});
  }

  function refresh(): void {
    store.dispatch({ type: 'bump' });
    deps.treeSummary().then(
      (summary) => store.dispatch({ type: 'summary', summary: summary ?? null }),
      () => {},
    );
  }

  const onEvent = (event: TreeScanEvent) => store.dispatch({ type: 'event', event, now: deps.now() });
  const onRestored = (summary: ScanSummary) => summary && store.dispatch({ type: 'restored', summary });

  function init(): void {
    if (!deps.native) return;
    deps.treeSummary().then(
      (summary) => summary && store.dispatch({ type: 'summary', summary }),
      () => {},
    );
  }

  return { store, start, cancel, refresh, onEvent, onRestored, init };
}

export type TreeScan = ReturnType<typeof createTreeScan>;
