// The AI opinion box of one item: the saved answer shown when the item is opened, the send dialog with the exact
// preview of what leaves the computer, the consent asked the first time, and the request itself.
import type { AiAnswer, AiStatus } from '../ai';
import { errorText } from '../bridge';
import { createStore } from '../store';

/** A request raised from elsewhere (the explorer's menu): the path and a counter that changes at each use. */
export interface AiRequest { path: string; counter: number }

export interface AiOpinionState {
  status: AiStatus | null;
  path: string;
  answer: AiAnswer | null;
  preview: unknown;
  dialog: boolean;
  waiting: boolean;
  error: string;
  tick: boolean;
  fresh: boolean;
  lastRequest: number;
}

export const initialAiOpinion: AiOpinionState = {
  status: null, path: '', answer: null, preview: null, dialog: false, waiting: false, error: '', tick: false, fresh: false, lastRequest: 0,
};

export type AiOpinionAction =
  | { type: 'status'; status: AiStatus }
  | { type: 'path'; path: string }
  | { type: 'cached'; path: string; answer: AiAnswer | null }
  | { type: 'preparing'; fresh: boolean }
  | { type: 'preview'; preview: unknown }
  | { type: 'close' }
  | { type: 'tick'; on: boolean }
  | { type: 'waiting'; on: boolean }
  | { type: 'consented'; consent: boolean }
  | { type: 'answer'; answer: AiAnswer }
  | { type: 'request'; counter: number }
  | { type: 'error'; error: string };

export function aiOpinionReducer(s: AiOpinionState, a: AiOpinionAction): AiOpinionState {
  switch (a.type) {
    case 'status':
      return { ...s, status: a.status };
    case 'path':
      return a.path === s.path ? s : { ...s, path: a.path, answer: null, error: '', dialog: false, preview: null };
    case 'cached':
      return a.path === s.path ? { ...s, answer: a.answer } : s;
    case 'preparing':
      return { ...s, error: '', fresh: a.fresh, tick: !!s.status?.consent };
    case 'preview':
      return { ...s, preview: a.preview, dialog: true };
    case 'close':
      return { ...s, dialog: false, preview: null };
    case 'tick':
      return { ...s, tick: a.on };
    case 'waiting':
      return a.on ? { ...s, waiting: true, dialog: false, error: '' } : { ...s, waiting: false };
    case 'consented':
      return s.status ? { ...s, status: { ...s.status, consent: a.consent } } : s;
    case 'answer':
      return { ...s, answer: a.answer };
    case 'request':
      return { ...s, lastRequest: a.counter };
    case 'error':
      return { ...s, error: a.error };
  }
}

/** What the box draws: nothing without a status, or unconfigured outside the developer profile. */
export const opinionShown = (s: AiOpinionState, dev: boolean) => !!s.status && (s.status.configured || dev);

export interface AiOpinionDeps {
  native: boolean;
  aiStatus: () => Promise<AiStatus>;
  aiCached: (path: string) => Promise<AiAnswer | null>;
  aiPreview: (path: string) => Promise<unknown>;
  setAiConsent: (consent: boolean) => Promise<unknown>;
  aiExplain: (path: string, refresh: boolean) => Promise<AiAnswer>;
}

export function createAiOpinion(deps: AiOpinionDeps) {
  const store = createStore(aiOpinionReducer, initialAiOpinion);

  async function start(): Promise<void> {
    if (!deps.native) return;
    try {
      store.dispatch({ type: 'status', status: await deps.aiStatus() });
    } catch {
      // No status: the box stays hidden.
    }
  }

  async function setPath(path: string): Promise<void> {
    if (path === store.get().path) return;
    store.dispatch({ type: 'path', path });
    if (!deps.native) return;
    try {
      store.dispatch({ type: 'cached', path, answer: await deps.aiCached(path) });
    } catch {
      // No saved answer shown.
    }
  }

  async function prepare(fresh: boolean): Promise<void> {
    const path = store.get().path;
    store.dispatch({ type: 'preparing', fresh });
    try {
      const preview = await deps.aiPreview(path);
      if (store.get().path === path) store.dispatch({ type: 'preview', preview });
    } catch (e) {
      store.dispatch({ type: 'error', error: errorText(e) });
    }
  }

  /** The explorer's request opens the dialog once per use, for a configured provider and the item shown. */
  function request(r: AiRequest | null): void {
    const s = store.get();
    if (!r || r.path !== s.path || r.counter === s.lastRequest || !s.status?.configured) return;
    store.dispatch({ type: 'request', counter: r.counter });
    void prepare(false);
  }

  async function send(): Promise<void> {
    const { path, fresh } = store.get();
    store.dispatch({ type: 'waiting', on: true });
    try {
      if (!store.get().status?.consent) {
        await deps.setAiConsent(true);
        store.dispatch({ type: 'consented', consent: true });
      }
      const answer = await deps.aiExplain(path, fresh);
      if (store.get().path === path) store.dispatch({ type: 'answer', answer });
    } catch (e) {
      store.dispatch({ type: 'error', error: errorText(e) });
    } finally {
      store.dispatch({ type: 'waiting', on: false });
    }
  }

  async function withdraw(): Promise<void> {
    try {
      await deps.setAiConsent(false);
      store.dispatch({ type: 'consented', consent: false });
    } catch (e) {
      store.dispatch({ type: 'error', error: errorText(e) });
    }
  }

  const close = () => store.dispatch({ type: 'close' });
  const setTick = (on: boolean) => store.dispatch({ type: 'tick', on });

  return { store, start, setPath, prepare, request, send, withdraw, close, setTick };
}

export type AiOpinion = ReturnType<typeof createAiOpinion>;
