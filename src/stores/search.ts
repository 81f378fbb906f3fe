// The search screen's filters and run state. The search answers through its command (no events): only the
// answer of the current id may set the result or end the busy state, so a stopped search changes nothing.
// With a configured AI provider a sentence can be turned into filters first; only the sentence is sent.
import type { AiStatus } from '../ai';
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

export const maxSentence = 500;

export interface SearchState {
  spec: SearchSpec | null;
  result: SearchResult | null;
  busy: Busy;
  error: string;
  ticked: string[];
  currentId: number;
  status: AiStatus | null;
  sentence: string;
  consentOpen: boolean;
  consentTick: boolean;
  cost: number | null;
}

export const initialSearch: SearchState = {
  spec: null, result: null, busy: 'none', error: '', ticked: [], currentId: 0,
  status: null, sentence: '', consentOpen: false, consentTick: false, cost: null,
};

/** The sentence form is offered with a configured provider only. */
export const sentenceOffered = (s: SearchState) => !!s.status?.configured;

/** Example sentences under the sentence box. */
export function examples(dev: boolean): string[] {
  return [
    dev ? tr('Mes projets abandonnés depuis un an', 'My projects abandoned for a year')
      : tr('Les photos de plus de 10 Mo prises il y a plus de deux ans', 'Photos over 10 MB taken more than two years ago'),
    tr('Les vidéos de plus de 1 Go dans mes téléchargements', 'Videos over 1 GB in my downloads'),
    tr('Les archives zip de plus de 6 mois', 'Zip archives older than 6 months'),
    tr('Les fichiers PDF modifiés cette semaine', 'PDF files modified this week'),
  ];
}

export type SearchAction =
  | { type: 'spec'; spec: SearchSpec }
  | { type: 'edit'; field: keyof SearchSpec; value: unknown }
  | { type: 'run'; id: number }
  | { type: 'answer'; id: number; result: SearchResult | null }
  | { type: 'failed'; id: number; error: string }
  | { type: 'finished'; id: number }
  | { type: 'stop' }
  | { type: 'error'; error: string }
  | { type: 'tick'; path: string }
  | { type: 'status'; status: AiStatus }
  | { type: 'sentence'; text: string }
  | { type: 'consent-dialog'; open: boolean }
  | { type: 'consent-tick'; on: boolean }
  | { type: 'interpreting' }
  | { type: 'consented' }
  | { type: 'interpreted'; spec: SearchSpec; cost: number }
  | { type: 'ai-failed'; error: string }
  | { type: 'largest'; spec: SearchSpec };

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
    case 'status':
      return { ...s, status: a.status };
    case 'sentence':
      return { ...s, sentence: Array.from(a.text).slice(0, maxSentence).join('') };
    case 'consent-dialog':
      return { ...s, consentOpen: a.open, consentTick: false };
    case 'consent-tick':
      return { ...s, consentTick: a.on };
    case 'interpreting':
      return { ...s, consentOpen: false, busy: 'ai', error: '', result: null };
    case 'consented':
      return s.status ? { ...s, status: { ...s.status, consent: true } } : s;
    case 'interpreted':
      return { ...s, spec: a.spec, cost: a.cost };
    case 'ai-failed':
      return { ...s, error: a.error, busy: 'none' };
    case 'largest':
      return { ...s, spec: a.spec, cost: null };
  }
}

export interface SearchDeps {
  native: boolean;
  browserOnlyText: () => string;
  nextJobId: () => number;
  runSearch: (spec: SearchSpec, id: number) => Promise<SearchResult | null>;
  cancelSearch: () => Promise<unknown>;
  aiStatus?: () => Promise<AiStatus>;
  setAiConsent?: (consent: boolean) => Promise<unknown>;
  aiInterpretSearch?: (query: string) => Promise<{ spec: SearchSpec; costUsd: number }>;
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

  async function start(): Promise<void> {
    if (!deps.native || !deps.aiStatus) return;
    try {
      store.dispatch({ type: 'status', status: await deps.aiStatus() });
    } catch {
      // Without a status the screen works without a provider.
    }
  }

  /** The sentence submitted: at once with consent, else through the consent dialog. */
  function ask(): void {
    const s = store.get();
    if (s.sentence.trim() === '' || s.busy !== 'none') return;
    if (s.status?.consent) void interpret();
    else store.dispatch({ type: 'consent-dialog', open: true });
  }

  async function interpret(): Promise<void> {
    if (!deps.aiInterpretSearch || !deps.setAiConsent) return;
    store.dispatch({ type: 'interpreting' });
    let spec: SearchSpec;
    try {
      if (!store.get().status?.consent) {
        await deps.setAiConsent(true);
        store.dispatch({ type: 'consented' });
      }
      const found = await deps.aiInterpretSearch(store.get().sentence);
      spec = found.spec;
      store.dispatch({ type: 'interpreted', spec, cost: found.costUsd });
    } catch (e) {
      store.dispatch({ type: 'ai-failed', error: errorText(e) });
      return;
    }
    await run(spec);
  }

  async function largest(): Promise<void> {
    const spec = largestFilesSpec();
    store.dispatch({ type: 'largest', spec });
    await run(spec);
  }

  return { store, run, stop, start, ask, interpret, largest };
}

export type Search = ReturnType<typeof createSearch>;
