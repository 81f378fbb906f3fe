import type { Settings } from '../api';
import { errorText } from '../bridge';
import { isInside } from '../paths';
import { createStore } from '../store';

export interface SettingsState {
  settings: Settings | null;
  error: string;
}

export type SettingsAction =
  | { type: 'loaded'; settings: Settings }
  | { type: 'exclusions'; paths: string[] }
  | { type: 'error'; error: string };

export function uniqueSorted(paths: string[]): string[] {
  return Array.from(new Set(paths)).sort();
}

export function settingsReducer(s: SettingsState, a: SettingsAction): SettingsState {
  switch (a.type) {
    case 'loaded':
      return { ...s, settings: a.settings };
    case 'exclusions': {
      const base: Settings = s.settings ?? { exclusions: [] };
      return { ...s, settings: { ...base, exclusions: uniqueSorted(a.paths) } };
    }
    case 'error':
      return { ...s, error: a.error };
  }
}

export const exclusionsOf = (s: SettingsState): string[] =>
  Array.isArray(s.settings?.exclusions) ? s.settings!.exclusions : [];

export interface SettingsDeps {
  native: boolean;
  getSettings: () => Promise<Settings>;
  setExclusions: (paths: string[]) => Promise<unknown>;
  onChange: () => void;
}

export function createSettings(deps: SettingsDeps) {
  const store = createStore(settingsReducer, { settings: null, error: '' } as SettingsState);

  async function reload(): Promise<void> {
    try {
      store.dispatch({ type: 'loaded', settings: await deps.getSettings() });
    } catch (e) {
      store.dispatch({ type: 'error', error: errorText(e) });
    }
  }

  async function setExclusions(list: string[]): Promise<void> {
    try {
      await deps.setExclusions(list);
      store.dispatch({ type: 'exclusions', paths: list });
      deps.onChange();
    } catch (e) {
      store.dispatch({ type: 'error', error: errorText(e) });
    }
  }

  const isExcluded = (path: string) => exclusionsOf(store.get()).some((base) => isInside(path, base));

  function start(): void {
    if (deps.native) void reload();
  }

  return { store, reload, setExclusions, isExcluded, start };
}

export type SettingsStore = ReturnType<typeof createSettings>;
