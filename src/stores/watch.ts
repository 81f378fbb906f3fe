// The background watch as the page sees it: the saved settings, the backend's last report and whether a check runs.
// One store for the page (the card and the settings panel read it); `checking` follows the backend's `watch` events,
// so a check started by the scheduler, the tray or the settings shows as running everywhere. The pure helpers hold
// the card's rules (the one-click threshold, the figures per category, the Trash warning).
import type { WatchEvent, WatchReport, WatchSettings, WatchStatus } from '../api';
import { errorText } from '../bridge';
import { createStore, useStore } from '../store';

export interface WatchState {
  settings: WatchSettings | null;
  report: WatchReport | null;
  checking: boolean;
  error: string;
}

export const initialWatch: WatchState = { settings: null, report: null, checking: false, error: '' };

export type WatchAction =
  | { type: 'status'; status: WatchStatus }
  | { type: 'event'; event: WatchEvent }
  | { type: 'check' }
  | { type: 'saved'; settings: WatchSettings }
  | { type: 'error'; error: string; stopChecking?: boolean };

export function watchReducer(s: WatchState, a: WatchAction): WatchState {
  switch (a.type) {
    case 'status':
      return { ...s, settings: a.status.settings, report: a.status.report, checking: a.status.checking };
    case 'event':
      if (a.event.kind === 'started') return { ...s, checking: true };
      if (a.event.kind === 'report') return { ...s, checking: false, report: a.event.report };
      return { ...s, checking: false };
    case 'check':
      return { ...s, error: '', checking: true };
    case 'saved':
      return { ...s, settings: a.settings };
    case 'error':
      return { ...s, error: a.error, checking: a.stopChecking ? false : s.checking };
  }
}

/** The card offers its cleanup from 50 MiB. */
export const oneClickBytes = 50 * 1024 * 1024;
export const thresholdChoices = [512, 1024, 2048, 5120];
export const intervalChoices = [3, 6, 12, 24];

export function canOneClick(report: WatchReport | null): boolean {
  return !!report && report.totalBytes >= oneClickBytes;
}

/** One total per category, in the order of the categories' first appearance among the items. */
export function categoryTotals(report: WatchReport): { category: string; bytes: number }[] {
  const totals = new Map<string, number>();
  for (const i of report.items) totals.set(i.category, (totals.get(i.category) ?? 0) + i.allocated);
  return Array.from(totals, ([category, bytes]) => ({ category, bytes }));
}

/** The Trash figure is a warning from the user's threshold on; an empty Trash never is (a hand-edited threshold of 0). */
export function trashWarns(report: WatchReport, thresholdMib: number): boolean {
  return report.trashBytes !== null && report.trashBytes > 0 && report.trashBytes >= thresholdMib * 1024 * 1024;
}

export interface WatchDeps {
  native: boolean;
  browserOnlyText: () => string;
  watchStatus: () => Promise<WatchStatus>;
  watchCheck: () => Promise<unknown>;
  setWatch: (settings: WatchSettings) => Promise<unknown>;
}

export function createWatch(deps: WatchDeps) {
  const store = createStore(watchReducer, initialWatch);

  async function load(): Promise<void> {
    try {
      store.dispatch({ type: 'status', status: await deps.watchStatus() });
    } catch (e) {
      store.dispatch({ type: 'error', error: errorText(e) });
    }
  }

  async function check(): Promise<void> {
    if (!deps.native) {
      store.dispatch({ type: 'error', error: deps.browserOnlyText() });
      return;
    }
    store.dispatch({ type: 'check' });
    try {
      // The report arrives by event; the answer itself is not used.
      await deps.watchCheck();
    } catch (e) {
      store.dispatch({ type: 'error', error: errorText(e), stopChecking: true });
    }
  }

  async function save(settings: WatchSettings): Promise<void> {
    store.dispatch({ type: 'error', error: '' });
    try {
      await deps.setWatch(settings);
      store.dispatch({ type: 'saved', settings });
    } catch (e) {
      store.dispatch({ type: 'error', error: errorText(e) });
    }
  }

  const onEvent = (event: WatchEvent) => store.dispatch({ type: 'event', event });

  return { store, load, check, save, onEvent };
}

export type Watch = ReturnType<typeof createWatch>;

export function useWatch(watch: Watch) {
  const s = useStore(watch.store);
  return { ...s, check: watch.check, save: watch.save };
}
