// The cleanup runner: one for the whole page, so at most one cleanup of the interface is followed at a time and
// every screen sees its progress and report. Nothing else in the interface starts a cleanup. The pure helpers
// below hold the rules the panel and the dialog share (what to send, when a report concerns a list, the typed
// confirmation word).
import type { CleanupAction, CleanupEvent, CleanupItem, CleanupReport, ItemResult, Simulation } from '../api';
import { startJob } from '../jobs';
import { deleteWord } from '../env';
import { createStore, useStore } from '../store';

export interface RunningCleanup {
  action: CleanupAction;
  total: number;
  /** Results received so far, in arrival order. */
  results: ItemResult[];
  paths: string[];
}

export interface CleanupState {
  /** The operation followed; 0 when none. Events of any other id are ignored. */
  currentId: number;
  running: RunningCleanup | null;
  report: CleanupReport | null;
  /** The backend's sentence when the finished run is missing from the history; '' otherwise. */
  journalError: string;
  error: string;
}

export const initialCleanup: CleanupState = { currentId: 0, running: null, report: null, journalError: '', error: '' };

export type CleanupStoreAction =
  | { type: 'start'; id: number; action: CleanupAction; paths: string[] }
  | { type: 'start-failed'; id: number; error: string }
  | { type: 'browser-only'; error: string }
  | { type: 'event'; event: CleanupEvent }
  | { type: 'clear' };

export function cleanupReducer(s: CleanupState, a: CleanupStoreAction): CleanupState {
  switch (a.type) {
    case 'start':
      return { currentId: a.id, error: '', report: null, journalError: '', running: { action: a.action, total: a.paths.length, results: [], paths: a.paths } };
    case 'start-failed':
      return s.currentId === a.id ? { ...s, currentId: 0, running: null, error: a.error } : s;
    case 'browser-only':
      return { ...s, error: a.error };
    case 'clear':
      return s.report === null && s.error === '' ? s : { ...s, report: null, journalError: '', error: '' };
    case 'event': {
      const e = a.event;
      if (!e || s.currentId === 0 || e.opId !== s.currentId || !s.running) return s;
      if (e.kind === 'item') return { ...s, running: { ...s.running, results: [...s.running.results, e.result] } };
      const done = e as { report?: CleanupReport; journalError?: string };
      return { ...s, currentId: 0, running: null, report: done.report ?? null, journalError: done.journalError ?? '' };
    }
  }
}

/** Per cent of the items handled, rounded to a whole number. */
export function progressPercent(running: RunningCleanup): number {
  return Math.round((100 * running.results.length) / Math.max(1, running.total));
}

/** Paths of a report's items that were really removed; only these leave the lists. */
export function donePaths(report: CleanupReport): string[] {
  return (report.items ?? []).filter((i) => i.outcome === 'done').map((i) => i.path);
}

/** A running cleanup or a report concerns a list when one of its paths is listed now or was sent from it before. */
export function concerns(paths: readonly string[], items: readonly CleanupItem[], sent: ReadonlySet<string>): boolean {
  const listed = new Set(items.map((i) => i.path));
  return paths.some((p) => listed.has(p) || sent.has(p));
}

/**
 * The items to start with: those the dry run allowed, in its order, each with the fingerprint the item had in the
 * list it was chosen from (never one from elsewhere: a changed item must be caught by the engine's re-check).
 */
export function itemsToSend(sim: Simulation, items: readonly CleanupItem[]): CleanupItem[] {
  const fingerprints = new Map<string, string>();
  for (const i of items) if (!fingerprints.has(i.path)) fingerprints.set(i.path, i.fingerprint);
  const out: CleanupItem[] = [];
  for (const i of sim.items) {
    const fingerprint = fingerprints.get(i.path);
    if (i.allowed && fingerprint !== undefined) out.push({ path: i.path, fingerprint });
  }
  return out;
}

/** The permanent-deletion word must be typed exactly: same case, no blank before or after. */
export function confirmationMatches(typed: string): boolean {
  return typed === deleteWord();
}

/** What the confirmation says about the allowed items. */
export function allowedFacts(sim: Simulation) {
  const allowed = sim.items.filter((i) => i.allowed);
  return {
    cloud: allowed.filter((i) => i.risk?.cloud).length,
    personal: allowed.filter((i) => i.risk?.level === 'personnel').length,
  };
}

/** The allowed items' warnings, flattened, each once, in order of first appearance. */
export function distinctWarnings(sim: Simulation): string[] {
  const seen = new Set<string>();
  for (const i of sim.items) if (i.allowed) for (const w of i.warnings ?? []) seen.add(w);
  return Array.from(seen);
}

export interface CleanupDeps {
  native: boolean;
  browserOnlyText: () => string;
  nextJobId: () => number;
  simulateCleanup: (items: CleanupItem[], action: CleanupAction) => Promise<Simulation>;
  startCleanup: (items: CleanupItem[], action: CleanupAction, confirmation: string, opId: number) => Promise<unknown>;
  cancelCleanup: () => Promise<unknown>;
  /** Called once per finished cleanup, after the state holds its report. */
  onReport: (report: CleanupReport) => void;
}

export function createCleanup(deps: CleanupDeps) {
  const store = createStore(cleanupReducer, initialCleanup);

  async function start(items: CleanupItem[], action: CleanupAction, confirmation: string): Promise<void> {
    const paths = items.map((i) => i.path);
    await startJob(deps, {
      browserOnly: (error) => store.dispatch({ type: 'browser-only', error }),
      started: (id) => store.dispatch({ type: 'start', id, action, paths }),
      failed: (id, error) => store.dispatch({ type: 'start-failed', id, error }),
      run: (id) => deps.startCleanup(items, action, confirmation, id),
    });
  }

  /** The engine finishes the item in hand and reports the rest as skipped, so the run is followed to its end. */
  function cancel(): void {
    deps.cancelCleanup().catch(() => {});
  }

  function simulate(items: CleanupItem[], action: CleanupAction): Promise<Simulation> {
    if (!deps.native) return Promise.reject(deps.browserOnlyText());
    return deps.simulateCleanup(items, action);
  }

  function onEvent(event: CleanupEvent): void {
    const before = store.get();
    store.dispatch({ type: 'event', event });
    const after = store.get();
    if (before.running && !after.running && after.report && event?.kind === 'done') deps.onReport(after.report);
  }

  const clear = () => store.dispatch({ type: 'clear' });

  return { store, start, cancel, simulate, onEvent, clear };
}

export type Cleanup = ReturnType<typeof createCleanup>;

export function useCleanup(cleanup: Cleanup) {
  const s = useStore(cleanup.store);
  return { running: s.running, report: s.report, error: s.error, ...cleanup };
}
