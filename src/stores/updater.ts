import { errorText } from '../bridge';
import type { DownloadProgress, UpdateInfo } from '../framework';
import { createStore, type KeyValue } from '../store';

export type UpdaterStatus = 'managed' | 'idle' | 'checking' | 'available' | 'none' | 'downloading' | 'ready' | 'error';

export interface UpdateHandle {
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
}

export interface UpdaterState {
  status: UpdaterStatus;
  update: UpdateHandle | null;
  progress: { done: number; total: number | null };
  error: string;
  version: string;
  auto: boolean;
  dismissed: boolean;
}

export type UpdaterAction =
  | { type: 'version'; version: string }
  | { type: 'checking' }
  | { type: 'checked'; update: UpdateHandle | null }
  | { type: 'check-failed'; silent: boolean; error: string }
  | { type: 'downloading' }
  | { type: 'progress'; done: number; total: number | null }
  | { type: 'ready' }
  | { type: 'install-failed'; error: string }
  | { type: 'auto'; on: boolean }
  | { type: 'dismiss' };

export const AUTO_KEY = 'zembrol-auto-update';
export const LAST_CHECK_KEY = 'zembrol-last-update-check';
export const CHECK_INTERVAL_MS = 86_400_000;

export function initialUpdater(managed: boolean, storedAuto: string | null): UpdaterState {
  return {
    status: managed ? 'managed' : 'idle',
    update: null,
    progress: { done: 0, total: null },
    error: '',
    version: '',
    auto: storedAuto !== 'off',
    dismissed: false,
  };
}

export function updaterReducer(s: UpdaterState, a: UpdaterAction): UpdaterState {
  switch (a.type) {
    case 'version':
      return { ...s, version: a.version };
    case 'auto':
      return { ...s, auto: a.on };
    case 'dismiss':
      return { ...s, dismissed: true };
  }
  // A managed installation never leaves its state, whatever asks for a check.
  if (s.status === 'managed') return s;
  switch (a.type) {
    case 'checking':
      return { ...s, status: 'checking', error: '' };
    case 'checked':
      return { ...s, status: a.update ? 'available' : 'none', update: a.update, dismissed: false };
    case 'check-failed':
      return a.silent ? { ...s, status: 'idle' } : { ...s, status: 'error', error: a.error };
    case 'downloading':
      return { ...s, status: 'downloading', progress: { done: 0, total: null }, error: '' };
    case 'progress':
      return { ...s, progress: { done: a.done, total: a.total } };
    case 'ready':
      return { ...s, status: 'ready' };
    case 'install-failed':
      return { ...s, status: 'error', error: a.error };
  }
  return s;
}

export interface UpdaterDeps {
  native: boolean;
  managed: boolean;
  storage: KeyValue;
  now: () => number;
  appVersion: () => Promise<string>;
  check: () => Promise<UpdateInfo | null>;
  install: (onProgress: (p: DownloadProgress) => void) => Promise<void>;
  relaunch: () => Promise<void>;
}

export function createUpdater(deps: UpdaterDeps) {
  const store = createStore(updaterReducer, initialUpdater(deps.managed, deps.storage.get(AUTO_KEY)));

  async function checkNow(silent: boolean): Promise<void> {
    if (!deps.native) return;
    const s = store.get().status;
    if (s === 'managed' || s === 'checking' || s === 'downloading' || s === 'ready') return;
    store.dispatch({ type: 'checking' });
    try {
      const found = await deps.check();
      deps.storage.set(LAST_CHECK_KEY, String(deps.now()));
      const update: UpdateHandle | null = found
        ? { version: found.version, currentVersion: store.get().version, date: found.date ?? null, body: found.body ?? null }
        : null;
      store.dispatch({ type: 'checked', update });
    } catch (e) {
      store.dispatch({ type: 'check-failed', silent, error: errorText(e) });
    }
  }

  async function install(): Promise<void> {
    const s = store.get();
    if (!s.update || (s.status !== 'available' && s.status !== 'error')) return;
    store.dispatch({ type: 'downloading' });
    try {
      await deps.install((p) => {
        const total = typeof p.total === 'number' && p.total > 0 ? p.total : null;
        store.dispatch({ type: 'progress', done: p.downloaded, total });
      });
      store.dispatch({ type: 'ready' });
    } catch (e) {
      store.dispatch({ type: 'install-failed', error: errorText(e) });
    }
  }

  function restart(): Promise<void> {
    return deps.relaunch().catch(() => {});
  }

  function setAuto(on: boolean): void {
    deps.storage.set(AUTO_KEY, on ? 'on' : 'off');
    store.dispatch({ type: 'auto', on });
  }

  function dismiss(): void {
    store.dispatch({ type: 'dismiss' });
  }

  /** What happens once the shell has mounted: ask the version and, at most once a day, check silently. */
  function start(): void {
    if (!deps.native) return;
    deps.appVersion().then(
      (v) => typeof v === 'string' && store.dispatch({ type: 'version', version: v }),
      () => {},
    );
    const last = Number(deps.storage.get(LAST_CHECK_KEY) ?? 0);
    const since = deps.now() - (Number.isFinite(last) ? last : 0);
    if (store.get().auto && !deps.managed && since > CHECK_INTERVAL_MS) void checkNow(true);
  }

  return { store, checkNow, install, restart, setAuto, dismiss, start };
}

export type Updater = ReturnType<typeof createUpdater>;
