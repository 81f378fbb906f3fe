// The AI assistant settings form: the preset list and the saved status, a form that follows the chosen preset
// until it is saved, the connection test that lists models, and the consent, masking and cache switches that act
// on the saved settings at once.
import type { AiPreset, AiStatus } from '../ai';
import { presetLabel } from '../ai';
import { errorText } from '../bridge';
import { tr } from '../env';
import { createStore } from '../store';

export interface AiForm { provider: string; baseUrl: string; model: string; key: string }
export type AiBusy = 'none' | 'test' | 'save';

export interface AiSettingsState {
  presets: AiPreset[];
  status: AiStatus | null;
  form: AiForm;
  models: string[];
  busy: AiBusy;
  message: string;
  error: string;
}

export const initialAiSettings: AiSettingsState = {
  presets: [], status: null, form: { provider: '', baseUrl: '', model: '', key: '' }, models: [], busy: 'none', message: '', error: '',
};

/** The preset the form shows: the one with its id, else the first. */
export function shownPreset(s: AiSettingsState): AiPreset | undefined {
  return s.presets.find((p) => p.id === s.form.provider) ?? s.presets[0];
}

export const addressEditable = (p: AiPreset | undefined) => !!p && (p.urlEditable || p.region === 'local');
export const keyShown = (p: AiPreset | undefined) => !!p && (p.needsKey || p.id === 'custom');
export const isSavedProvider = (s: AiSettingsState) => !!s.status && s.form.provider === s.status.provider;
/** A key is saved for the provider the form shows. */
export const savedKey = (s: AiSettingsState) => (isSavedProvider(s) && s.status?.keyHint ? s.status.keyHint : null);

export function keyPlaceholder(s: AiSettingsState): string {
  const hint = savedKey(s);
  return hint ? tr(`Enregistrée ${hint}`, `Saved ${hint}`) : tr('Collez votre clé API', 'Paste your API key');
}

/** The models the last test listed, the current one first when it is not among them. */
export function modelOptions(s: AiSettingsState): string[] {
  const m = s.form.model;
  return m && !s.models.includes(m) ? [m, ...s.models] : s.models;
}

export const canSave = (s: AiSettingsState) => s.busy === 'none' && s.form.model.trim() !== '';

export function presetChoices(s: AiSettingsState): { id: string; label: string }[] {
  return s.presets.map((p) => ({ id: p.id, label: presetLabel(p) }));
}

export type AiSettingsAction =
  | { type: 'loaded'; presets: AiPreset[]; status: AiStatus }
  | { type: 'choose'; id: string }
  | { type: 'field'; field: keyof AiForm; value: string }
  | { type: 'busy'; busy: AiBusy }
  | { type: 'tested'; models: string[] }
  | { type: 'saved'; status: AiStatus; message: string }
  | { type: 'status'; status: AiStatus }
  | { type: 'message'; message: string }
  | { type: 'error'; error: string };

export function aiSettingsReducer(s: AiSettingsState, a: AiSettingsAction): AiSettingsState {
  switch (a.type) {
    case 'loaded':
      return {
        ...s, presets: a.presets, status: a.status, models: [],
        form: { provider: a.status.provider, baseUrl: a.status.baseUrl, model: a.status.model, key: '' },
      };
    case 'choose': {
      const p = s.presets.find((x) => x.id === a.id);
      const saved = s.status?.provider === a.id;
      return {
        ...s, models: [], message: '', error: '',
        form: { provider: a.id, baseUrl: p?.baseUrl ?? '', model: saved ? s.status!.model : p?.defaultModel ?? '', key: '' },
      };
    }
    case 'field':
      return { ...s, form: { ...s.form, [a.field]: a.value } };
    case 'busy':
      return a.busy === 'none' ? { ...s, busy: 'none' } : { ...s, busy: a.busy, message: '', error: '' };
    case 'tested': {
      const model = s.form.model.trim() === '' && a.models.length > 0 ? a.models[0] : s.form.model;
      const message = a.models.length > 0
        ? tr(`Connexion réussie : ${a.models.length} modèle(s) disponible(s).`, `Connection successful: ${a.models.length} model(s) available.`)
        : tr('Connexion réussie, mais aucun modèle n’est listé : saisissez son nom.', 'Connected, but no model is listed: type its name.');
      return { ...s, models: a.models, form: { ...s.form, model }, message };
    }
    case 'saved':
      return { ...s, status: a.status, form: { ...s.form, key: '' }, message: a.message };
    case 'status':
      return { ...s, status: a.status };
    case 'message':
      return { ...s, message: a.message };
    case 'error':
      return { ...s, error: a.error };
  }
}

export interface AiSettingsDeps {
  native: boolean;
  aiPresets: () => Promise<AiPreset[]>;
  aiStatus: () => Promise<AiStatus>;
  aiTest: (provider: string, baseUrl: string, key: string | null) => Promise<string[]>;
  aiConfigure: (provider: string, baseUrl: string, model: string, key: string | null) => Promise<AiStatus>;
  setAiConsent: (consent: boolean) => Promise<unknown>;
  setAiShowNames: (show: boolean) => Promise<unknown>;
  aiClearCache: () => Promise<unknown>;
  aiOpenPolicy: () => Promise<unknown>;
  onChange: () => void;
}

export function createAiSettings(deps: AiSettingsDeps) {
  const store = createStore(aiSettingsReducer, initialAiSettings);
  const typedKey = () => store.get().form.key.trim();

  async function load(): Promise<void> {
    if (!deps.native) return;
    try {
      const [presets, status] = await Promise.all([deps.aiPresets(), deps.aiStatus()]);
      store.dispatch({ type: 'loaded', presets, status });
    } catch (e) {
      store.dispatch({ type: 'error', error: errorText(e) });
    }
  }

  async function test(): Promise<void> {
    const { form } = store.get();
    store.dispatch({ type: 'busy', busy: 'test' });
    try {
      store.dispatch({ type: 'tested', models: await deps.aiTest(form.provider, form.baseUrl, typedKey() || null) });
    } catch (e) {
      store.dispatch({ type: 'error', error: errorText(e) });
    } finally {
      store.dispatch({ type: 'busy', busy: 'none' });
    }
  }

  async function save(removeKey = false): Promise<void> {
    const { form } = store.get();
    store.dispatch({ type: 'busy', busy: 'save' });
    try {
      const status = await deps.aiConfigure(form.provider, form.baseUrl, form.model, removeKey ? '' : typedKey() || null);
      const message = removeKey ? tr('Clé supprimée du trousseau.', 'Key removed from the keychain.') : tr('Réglages enregistrés.', 'Settings saved.');
      store.dispatch({ type: 'saved', status, message });
      deps.onChange();
    } catch (e) {
      store.dispatch({ type: 'error', error: errorText(e) });
    } finally {
      store.dispatch({ type: 'busy', busy: 'none' });
    }
  }

  // The switches follow the saved status; their failures change nothing and say nothing.
  async function toggleConsent(): Promise<void> {
    const status = store.get().status;
    if (!status) return;
    try {
      await deps.setAiConsent(!status.consent);
      store.dispatch({ type: 'status', status: { ...status, consent: !status.consent } });
      deps.onChange();
    } catch {
      // unchanged
    }
  }

  async function toggleShowNames(): Promise<void> {
    const status = store.get().status;
    if (!status) return;
    try {
      await deps.setAiShowNames(!status.showNames);
      store.dispatch({ type: 'status', status: { ...status, showNames: !status.showNames } });
    } catch {
      // unchanged
    }
  }

  async function clearCache(): Promise<void> {
    try {
      await deps.aiClearCache();
      store.dispatch({ type: 'message', message: tr('Réponses enregistrées effacées.', 'Saved answers cleared.') });
    } catch {
      // unchanged
    }
  }

  async function openPolicy(): Promise<void> {
    try {
      await deps.aiOpenPolicy();
    } catch (e) {
      store.dispatch({ type: 'error', error: errorText(e) });
    }
  }

  const choose = (id: string) => store.dispatch({ type: 'choose', id });
  const edit = (field: keyof AiForm, value: string) => store.dispatch({ type: 'field', field, value });

  return { store, load, choose, edit, test, save, toggleConsent, toggleShowNames, clearCache, openPolicy };
}

export type AiSettings = ReturnType<typeof createAiSettings>;
