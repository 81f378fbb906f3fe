// The search screen's filters and run state. The search answers through its command (no events): only the
// answer of the current id may set the result or end the busy state, so a stopped search changes nothing.
import type { SearchResult, SearchSpec } from '../api';
import { errorText } from '../bridge';
import { tr } from '../env';
import { createStore } from '../store';

export function defaultSearchSpec(): SearchSpec {
  return {
    location: 'home', kind: 'any', minSizeMib: 0, maxSizeMib: 0, olderThanDays: 0, newerThanDays: 0,
    extensions: [], nameContains: [], sort: 'size', explanation: '',
  };
}

export function largestFilesSpec(): SearchSpec {
  return {
    ...defaultSearchSpec(),
    kind: 'file',
    minSizeMib: 100,
    sort: 'size',
    explanation: tr(
      'Les plus gros fichiers de votre dossier personnel (plus de 100 Mo), les plus gros d’abord.',
      'The largest files in your home folder (over 100 MB), largest first.',
    ),
  };
}

/** A list field: comma-separated, each part trimmed, empty parts dropped. */
export function splitList(text: string): string[] {
  return text.split(',').map((p) => p.trim()).filter((p) => p !== '');
}

/** A number field: the number typed, 0 when empty or not a number (never negative, never fractional). */
export function numberField(text: string): number {
  const n = Number(text.trim());
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
}

export type Busy = 'none' | 'search' | 'ai';

export interface SearchState {
  spec: SearchSpec | null;
  result: SearchResult | null;
  busy: Busy;
  error: string;
  ticked: string[];
  currentId: number;
}

export const initialSearch: SearchState = { spec: null, result: null, busy: 'none', error: '', ticked: [], currentId: 0 };

export type SearchAction =
  | { type: 'spec'; spec: SearchSpec }
  | { type: 'edit'; field: keyof SearchSpec; value: unknown }
  | { type: 'run'; id: number }
  | { type: 'answer'; id: number; result: SearchResult | null }
  | { type: 'failed'; id: number; error: string }
  | { type: 'finished'; id: number }
  | { type: 'stop' }
  | { type: 'error'; error: string }
  | { type: 'tick'; path: string };

export function searchReducer(s: SearchState, a: SearchAction): SearchState {
  switch (a.type) {
    case 'spec':
      return { ...s, spec: a.spec };
    case 'edit':
      return { ...s, spec: { ...(s.spec ?? defaultSearchSpec()), [a.field]: a.value } };
    case 'run':
      return { ...s, currentId: a.id, busy: 'search', error: '', ticked: [] };
    case 'answer':
      return a.id === s.currentId && a.result ? { ...s, result: a.result } : s;
    case 'failed':
      return a.id === s.currentId ? { ...s, error: a.error } : s;
    case 'finished':
      return a.id === s.currentId ? { ...s, busy: 'none' } : s;
    case 'stop':
      return { ...s, currentId: 0, busy: 'none' };
    case 'error':
      return { ...s, error: a.error };
    case 'tick': {
      const on = s.ticked.includes(a.path);
      return { ...s, ticked: on ? s.ticked.filter((p) => p !== a.path) : [...s.ticked, a.path] };
    }
  }
}

export interface SearchDeps {
  native: boolean;
  browserOnlyText: () => string;
  nextJobId: () => number;
  runSearch: (spec: SearchSpec, id: number) => Promise<SearchResult | null>;
  cancelSearch: () => Promise<unknown>;
}

export function createSearch(deps: SearchDeps) {
  const store = createStore(searchReducer, initialSearch);

  async function run(spec: SearchSpec): Promise<void> {
    if (!deps.native) {
      store.dispatch({ type: 'error', error: deps.browserOnlyText() });
      return;
    }
    const id = deps.nextJobId();
    store.dispatch({ type: 'run', id });
    try {
      store.dispatch({ type: 'answer', id, result: await deps.runSearch(spec, id) });
    } catch (e) {
      store.dispatch({ type: 'failed', id, error: errorText(e) });
    } finally {
      store.dispatch({ type: 'finished', id });
    }
  }

  function stop(): void {
    if (store.get().busy !== 'search') return;
    store.dispatch({ type: 'stop' });
    deps.cancelSearch().catch(() => {});
  }

  return { store, run, stop };
}

export type Search = ReturnType<typeof createSearch>;
