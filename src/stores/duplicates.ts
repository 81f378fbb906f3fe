// The duplicate search: started and followed here, its groups kept for the whole page so they survive a change of
// section. The rules of which copy is kept live here too, so that no screen can offer every copy of a group.
import type { Entry } from '../api';
import { startJob } from '../jobs';
import { createStore } from '../store';

export interface DupGroup {
  hash: string;
  size: number;
  files: Entry[];
  keep: string;
  wasted: number;
}

export interface DupMeta {
  wastedBytes: number;
  filesCompared: number;
  truncated: boolean;
  root: string;
}

export interface DupProgress { phase: string; done: number; total: number }

export interface DuplicatesState {
  groups: DupGroup[] | null;
  meta: DupMeta | null;
  progress: DupProgress | null;
  error: string;
  currentId: number;
  root: string;
}

export const initialDuplicates: DuplicatesState = { groups: null, meta: null, progress: null, error: '', currentId: 0, root: '' };

export type DuplicatesEvent =
  | { scanId: number; kind: 'progress'; phase: string; done: number; total: number }
  | { scanId: number; kind: 'done'; groups: DupGroup[]; wastedBytes: number; filesCompared: number; truncated: boolean }
  | { scanId: number; kind: string; [k: string]: unknown };

export type DuplicatesAction =
  | { type: 'start'; id: number; root: string; phase: string }
  | { type: 'start-failed'; id: number; error: string }
  | { type: 'browser-only'; error: string }
  | { type: 'event'; event: DuplicatesEvent }
  | { type: 'cancel' }
  | { type: 'forget'; paths: string[] };

const allocatedOf = (e: Entry) => e.allocated ?? 0;

/**
 * The copy a group keeps: the user's choice while that file is still in the group, else the recommended one,
 * else (the recommended copy has gone) the first remaining file, which is the next best in keep order.
 */
export function keptPath(group: DupGroup, choice?: string): string {
  const present = (p: string | undefined) => p !== undefined && group.files.some((f) => f.path === p);
  if (present(choice)) return choice!;
  if (present(group.keep)) return group.keep;
  return group.files[0]?.path ?? group.keep;
}

/** Files that may go, for this group's own button: everything but the copy kept and protected files. */
export function extraCopies(group: DupGroup, choice?: string): Entry[] {
  const kept = keptPath(group, choice);
  return group.files.filter((f) => f.path !== kept && f.risk?.level !== 'protege');
}

/** Bulk set: the extra copies of every group, less those in the caution class. */
export function bulkSet(groups: DupGroup[], choices: Record<string, string>): Entry[] {
  const out: Entry[] = [];
  for (const g of groups) for (const f of extraCopies(g, choices[g.hash])) if (f.risk?.level !== 'prudence') out.push(f);
  return out;
}

export function cautionCount(groups: DupGroup[], choices: Record<string, string>): number {
  let n = 0;
  for (const g of groups) for (const f of extraCopies(g, choices[g.hash])) if (f.risk?.level === 'prudence') n += 1;
  return n;
}

/** Space freed by removing every file of the group but the copy kept, whatever its class. */
export function recoverable(group: DupGroup, choice?: string): number {
  const kept = keptPath(group, choice);
  return group.files.reduce((s, f) => (f.path === kept ? s : s + allocatedOf(f)), 0);
}

export function forgetPaths(groups: DupGroup[], paths: string[]): DupGroup[] {
  const gone = new Set(paths);
  const out: DupGroup[] = [];
  for (const g of groups) {
    const files = g.files.filter((f) => !gone.has(f.path));
    if (files.length < 2) continue;
    if (files.length === g.files.length) {
      out.push(g);
      continue;
    }
    const keep = files.some((f) => f.path === g.keep) ? g.keep : files[0].path;
    const wasted = files.reduce((s, f) => (f.path === keep ? s : s + allocatedOf(f)), 0);
    out.push({ ...g, files, keep, wasted });
  }
  return out;
}

export function duplicatesReducer(s: DuplicatesState, a: DuplicatesAction): DuplicatesState {
  switch (a.type) {
    case 'start':
      return { ...s, currentId: a.id, root: a.root, error: '', groups: null, meta: null, progress: { phase: a.phase, done: 0, total: 0 } };
    case 'start-failed':
      return s.currentId === a.id ? { ...s, currentId: 0, progress: null, error: a.error } : s;
    case 'browser-only':
      return { ...s, error: a.error };
    case 'cancel':
      return { ...s, currentId: 0, progress: null };
    case 'forget': {
      if (!s.groups || a.paths.length === 0) return s;
      return { ...s, groups: forgetPaths(s.groups, a.paths) };
    }
    case 'event': {
      const e = a.event;
      if (!e || s.currentId === 0 || e.scanId !== s.currentId) return s;
      if (e.kind === 'progress') {
        const p = e as { phase: string; done: number; total: number };
        return { ...s, progress: { phase: String(p.phase ?? ''), done: p.done ?? 0, total: p.total ?? 0 } };
      }
      const d = e as Partial<{ groups: DupGroup[]; wastedBytes: number; filesCompared: number; truncated: boolean }>;
      return {
        ...s,
        currentId: 0,
        progress: null,
        groups: Array.isArray(d.groups) ? d.groups : [],
        meta: { wastedBytes: d.wastedBytes ?? 0, filesCompared: d.filesCompared ?? 0, truncated: !!d.truncated, root: s.root },
      };
    }
  }
}

export interface DuplicatesDeps {
  native: boolean;
  browserOnlyText: () => string;
  nextJobId: () => number;
  firstPhase: () => string;
  startDuplicates: (root: string, minSize: number, scanId: number) => Promise<unknown>;
  cancelDuplicates: () => Promise<unknown>;
}

export function createDuplicates(deps: DuplicatesDeps) {
  const store = createStore(duplicatesReducer, initialDuplicates);

  async function start(root: string, minSize: number): Promise<void> {
    await startJob(deps, {
      browserOnly: (error) => store.dispatch({ type: 'browser-only', error }),
      started: (id) => store.dispatch({ type: 'start', id, root, phase: deps.firstPhase() }),
      failed: (id, error) => store.dispatch({ type: 'start-failed', id, error }),
      run: (id) => deps.startDuplicates(root, minSize, id),
    });
  }

  function cancel(): void {
    store.dispatch({ type: 'cancel' });
    deps.cancelDuplicates().catch(() => {});
  }

  const forget = (paths: string[]) => store.dispatch({ type: 'forget', paths });
  const onEvent = (event: DuplicatesEvent) => store.dispatch({ type: 'event', event });

  return { store, start, cancel, forget, onEvent };
}

export type Duplicates = ReturnType<typeof createDuplicates>;
