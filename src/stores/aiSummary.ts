// The AI opinion on a global cleanup result: the exact preview of what would be sent, consent the first time,
// and the provider's short summary. Advice only: it never changes a tick or starts a cleanup.
import type { AiStatus, CategorySummary, SummaryAnswer } from '../ai';
import { errorText } from '../bridge';
import { createStore } from '../store';

export interface AiSummaryState {
  status: AiStatus | null;
  preview: CategorySummary[] | null;
  tick: boolean;
  answer: SummaryAnswer | null;
  waiting: boolean;
  error: string;
}

export const initialAiSummary: AiSummaryState = { status: null, preview: null, tick: false, answer: null, waiting: false, error: '' };

export type AiSummaryAction =
  | { type: 'status'; status: AiStatus }
  | { type: 'asking' }
  | { type: 'preview'; preview: CategorySummary[] }
  | { type: 'close' }
  | { type: 'tick'; on: boolean }
  | { type: 'waiting'; on: boolean }
  | { type: 'consented' }
  | { type: 'answer'; answer: SummaryAnswer }
  | { type: 'error'; error: string };

export function aiSummaryReducer(s: AiSummaryState, a: AiSummaryAction): AiSummaryState {
  switch (a.type) {
    case 'status':
      return { ...s, status: a.status };
    case 'asking':
      return { ...s, error: '', tick: !!s.status?.consent };
    case 'preview':
      return { ...s, preview: a.preview };
    case 'close':
      return { ...s, preview: null };
    case 'tick':
      return { ...s, tick: a.on };
    case 'waiting':
      return a.on ? { ...s, waiting: true, preview: null, error: '' } : { ...s, waiting: false };
    case 'consented':
      return s.status ? { ...s, status: { ...s.status, consent: true } } : s;
    case 'answer':
      return { ...s, answer: a.answer };
    case 'error':
      return { ...s, error: a.error };
  }
}

/** The box exists only for a configured provider. */
export const summaryShown = (s: AiSummaryState) => !!s.status?.configured;

export interface AiSummaryDeps {
  native: boolean;
  aiStatus: () => Promise<AiStatus>;
  aiSummaryPreview: (categories: CategorySummary[]) => Promise<CategorySummary[]>;
  setAiConsent: (consent: boolean) => Promise<unknown>;
  aiSummarize: (categories: CategorySummary[]) => Promise<SummaryAnswer>;
}

export function createAiSummary(deps: AiSummaryDeps) {
  const store = createStore(aiSummaryReducer, initialAiSummary);

  async function start(): Promise<void> {
    if (!deps.native) return;
    try {
      store.dispatch({ type: 'status', status: await deps.aiStatus() });
    } catch {
      // No status: no box.
    }
  }

  async function ask(categories: CategorySummary[]): Promise<void> {
    store.dispatch({ type: 'asking' });
    try {
      store.dispatch({ type: 'preview', preview: await deps.aiSummaryPreview(categories) });
    } catch (e) {
      store.dispatch({ type: 'error', error: errorText(e) });
    }
  }

  /** Sends the categories the box has now, not the preview: the backend sanitises them again. */
  async function send(categories: CategorySummary[]): Promise<void> {
    store.dispatch({ type: 'waiting', on: true });
    try {
      if (!store.get().status?.consent) {
        await deps.setAiConsent(true);
        store.dispatch({ type: 'consented' });
      }
      store.dispatch({ type: 'answer', answer: await deps.aiSummarize(categories) });
    } catch (e) {
      store.dispatch({ type: 'error', error: errorText(e) });
    } finally {
      store.dispatch({ type: 'waiting', on: false });
    }
  }

  const close = () => store.dispatch({ type: 'close' });
  const setTick = (on: boolean) => store.dispatch({ type: 'tick', on });

  return { store, start, ask, send, close, setTick };
}

export type AiSummary = ReturnType<typeof createAiSummary>;
