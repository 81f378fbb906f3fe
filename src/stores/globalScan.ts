// The global cleanup search: started and followed here, its results and ticks kept for the whole page so they
// survive a change of section. The rules of the screen that do not need a window live here too: which categories a
// profile sees, what a category head shows, the figures, the ticked items and the summaries for the AI box.
import type { CategorySummary } from '../ai';
import type { CleanupItem, Entry } from '../api';
import { startJob } from '../jobs';
import { createStore, useStore } from '../store';

export interface Category { id: string; label: string; description: string; consequence: string; deep: boolean; preselect: boolean }
export interface CustomRule { folder: string; extensions: string[]; minAgeDays: number; minSizeMib: number }
export interface GlobalConfig {
  categories: string[];
  downloadAgeDays: number;
  logAgeDays: number;
  archiveMinMib: number;
  nodeModulesAgeDays: number;
  customRules: CustomRule[];
}
export interface Candidate extends Entry { category: string; note: string | null; recommended: boolean }
export interface CategoryResult { candidates: Candidate[]; totalBytes: number; truncated: boolean }

export type GlobalEvent =
  | { scanId: number; kind: 'started'; categories: string[] }
  | { scanId: number; kind: 'category'; id: string; candidates: Candidate[]; totalBytes: number; truncated: boolean }
  | { scanId: number; kind: 'done' };

export interface GlobalScanState {
  results: Record<string, CategoryResult>;
  order: string[];
  scanning: boolean;
  error: string;
  checked: ReadonlySet<string>;
  version: number;
  /** The search followed; 0 when none. Events of any other id are ignored. */
  currentId: number;
}

export const initialGlobalScan: GlobalScanState = {
  results: {}, order: [], scanning: false, error: '', checked: new Set(), version: 0, currentId: 0,
};

export type GlobalScanAction =
  | { type: 'start'; id: number }
  | { type: 'start-failed'; id: number; error: string }
  | { type: 'browser-only'; error: string }
  | { type: 'event'; event: GlobalEvent }
  | { type: 'cancel' }
  | { type: 'set-many'; paths: string[]; on: boolean }
  | { type: 'forget'; paths: string[] };

export const isSelectable = (c: Candidate) => c.risk?.level !== 'protege';
const allocatedOf = (c: Candidate) => c.allocated ?? 0;

export function globalScanReducer(s: GlobalScanState, a: GlobalScanAction): GlobalScanState {
  switch (a.type) {
    case 'start':
      return { results: {}, order: [], checked: new Set(), error: '', scanning: true, version: s.version + 1, currentId: a.id };
    case 'start-failed':
      return s.currentId === a.id ? { ...s, currentId: 0, scanning: false, error: a.error } : s;
    case 'browser-only':
      return { ...s, error: a.error };
    case 'cancel':
      return { ...s, currentId: 0, scanning: false };
    case 'set-many': {
      const checked = new Set(s.checked);
      for (const p of a.paths) if (a.on) checked.add(p); else checked.delete(p);
      return { ...s, checked, version: s.version + 1 };
    }
    case 'forget': {
      if (a.paths.length === 0) return s;
      const gone = new Set(a.paths);
      const results: Record<string, CategoryResult> = {};
      for (const [id, r] of Object.entries(s.results)) {
        const candidates = r.candidates.filter((c) => !gone.has(c.path));
        results[id] = candidates.length === r.candidates.length
          ? r
          : { ...r, candidates, totalBytes: candidates.reduce((t, c) => t + allocatedOf(c), 0) };
      }
      const checked = new Set([...s.checked].filter((p) => !gone.has(p)));
      return { ...s, results, checked, version: s.version + 1 };
    }
    case 'event': {
      const e = a.event;
      if (!e || s.currentId === 0 || e.scanId !== s.currentId) return s;
      if (e.kind === 'started') return { ...s, order: Array.isArray(e.categories) ? e.categories : [] };
      if (e.kind === 'category') {
        const candidates = Array.isArray(e.candidates) ? e.candidates : [];
        const checked = new Set(s.checked);
        for (const c of candidates) if (c.recommended && isSelectable(c)) checked.add(c.path);
        return {
          ...s,
          results: { ...s.results, [e.id]: { candidates, totalBytes: e.totalBytes ?? 0, truncated: !!e.truncated } },
          checked,
          version: s.version + 1,
        };
      }
      return { ...s, currentId: 0, scanning: false };
    }
  }
}

export interface GlobalScanDeps {
  native: boolean;
  browserOnlyText: () => string;
  nextJobId: () => number;
  startGlobalScan: (config: GlobalConfig, scanId: number) => Promise<unknown>;
  cancelGlobalScan: () => Promise<unknown>;
}

export function createGlobalScan(deps: GlobalScanDeps) {
  const store = createStore(globalScanReducer, initialGlobalScan);

  async function start(config: GlobalConfig): Promise<void> {
    await startJob(deps, {
      browserOnly: (error) => store.dispatch({ type: 'browser-only', error }),
      started: (id) => store.dispatch({ type: 'start', id }),
      failed: (id, error) => store.dispatch({ type: 'start-failed', id, error }),
      run: (id) => deps.startGlobalScan(config, id),
    });
  }

  /** Stops following first, so that what the search still says before it stops is ignored. */
  function cancel(): void {
    store.dispatch({ type: 'cancel' });
    deps.cancelGlobalScan().catch(() => {});
  }

  const setMany = (paths: string[], on: boolean) => store.dispatch({ type: 'set-many', paths, on });
  const forget = (paths: string[]) => store.dispatch({ type: 'forget', paths });
  const onEvent = (event: GlobalEvent) => store.dispatch({ type: 'event', event });

  return { store, start, cancel, setMany, forget, onEvent };
}

export type GlobalScan = ReturnType<typeof createGlobalScan>;

export function useGlobalScan(global: GlobalScan) {
  return { ...useStore(global.store), ...global };
}

// ---- profiles and categories ----

export const DEV_CATEGORIES = ['dev_caches', 'build_artifacts'];
export const PERSONAL_CATEGORIES = ['installers', 'archives', 'old_downloads', 'corrupted_dbs', 'custom'];

/** The categories a profile sees: outside the developer profile, none of the developer ones. */
export function categoriesFor(list: Category[], dev: boolean): Category[] {
  return dev ? list : list.filter((c) => !DEV_CATEGORIES.includes(c.id));
}

/** A configuration as a profile may use or send it. */
export function configFor(config: GlobalConfig, dev: boolean): GlobalConfig {
  if (dev) return config;
  return { ...config, categories: config.categories.filter((id) => !DEV_CATEGORIES.includes(id)) };
}

/** A searchable configuration names a category or holds a rule. */
export const canSearch = (config: GlobalConfig) => config.categories.length > 0 || config.customRules.length > 0;

// ---- one category panel ----

export const PAGE = 150;

export interface HeadState { disabled: boolean; checked: boolean; mixed: boolean }

export function headState(result: CategoryResult, checked: ReadonlySet<string>): HeadState {
  const selectable = result.candidates.filter(isSelectable);
  const ticked = selectable.filter((c) => checked.has(c.path)).length;
  return {
    disabled: selectable.length === 0,
    checked: selectable.length > 0 && ticked === selectable.length,
    mixed: ticked > 0 && ticked < selectable.length,
  };
}

/** The head checkbox ticks every selectable candidate, or unticks them all when all were ticked. */
export function headToggle(result: CategoryResult, checked: ReadonlySet<string>): { paths: string[]; on: boolean } {
  const selectable = result.candidates.filter(isSelectable).map((c) => c.path);
  return { paths: selectable, on: !selectable.every((p) => checked.has(p)) };
}

export function checkedBytes(candidates: Candidate[], checked: ReadonlySet<string>): number {
  return candidates.reduce((t, c) => (checked.has(c.path) ? t + allocatedOf(c) : t), 0);
}

/** Rows drawn once `shown` rows were asked for, and how many are left for the "Show more" button. */
export function page(result: CategoryResult, shown: number): { rows: Candidate[]; left: number } {
  const rows = result.candidates.slice(0, shown);
  return { rows, left: result.candidates.length - rows.length };
}

// ---- the screen's figures and what goes to the cleanup panel ----

export interface Figures { found: number; items: number; selectedBytes: number; selectedItems: number }

function announced(s: GlobalScanState): CategoryResult[] {
  return s.order.map((id) => s.results[id]).filter((r): r is CategoryResult => r !== undefined);
}

export function figures(s: GlobalScanState): Figures {
  const f: Figures = { found: 0, items: 0, selectedBytes: 0, selectedItems: 0 };
  for (const r of announced(s)) {
    f.found += r.totalBytes;
    f.items += r.candidates.length;
    for (const c of r.candidates) {
      if (!s.checked.has(c.path)) continue;
      f.selectedItems += 1;
      f.selectedBytes += allocatedOf(c);
    }
  }
  return f;
}

/** Ticked candidates, categories in announced order and candidates in list order, each path once. */
export function tickedItems(s: GlobalScanState): CleanupItem[] {
  const out: CleanupItem[] = [];
  const seen = new Set<string>();
  for (const r of announced(s))
    for (const c of r.candidates)
      if (s.checked.has(c.path) && !seen.has(c.path)) {
        seen.add(c.path);
        out.push({ path: c.path, fingerprint: c.fingerprint });
      }
  return out;
}

/** Per cent of the announced categories that have reported; null before the announcement. */
export function progressValue(s: GlobalScanState): number | null {
  if (s.order.length === 0) return null;
  const done = s.order.filter((id) => s.results[id] !== undefined).length;
  return Math.round((100 * done) / s.order.length);
}

/** One summary per announced category, for the AI assistant's opinion. */
export function summaries(s: GlobalScanState, labelOf: (id: string) => string | undefined): CategorySummary[] {
  return s.order.map((id) => {
    const r = s.results[id];
    const candidates = r?.candidates ?? [];
    return {
      label: labelOf(id) ?? id,
      items: candidates.length,
      totalBytes: r?.totalBytes ?? 0,
      checkedBytes: checkedBytes(candidates, s.checked),
      personal: PERSONAL_CATEGORIES.includes(id),
      examples: candidates.slice(0, 5).map((c) => c.path),
    };
  });
}
