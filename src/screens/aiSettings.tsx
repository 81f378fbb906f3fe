// Settings › AI assistant: the provider, its address and key where they apply, the model, the connection test
// and the switches for consent, name masking, the policy page and the saved answers.
import { useEffect, useMemo } from 'preact/hooks';
import { presetLabel, providerRegionNote, siteName } from '../ai';
import { api } from '../api';
import { inNativeWindow } from '../bridge';
import { Alert } from '../components';
import { tr } from '../env';
import { Icon } from '../icons';
import { useStore } from '../store';
import {
  addressEditable, canSave, createAiSettings, keyPlaceholder, keyShown, modelOptions, presetChoices,
  savedKey, shownPreset,
} from '../stores/aiSettings';

const regionTone = (region: string) => (region === 'local' ? 'green' : region === 'eu' ? 'blue' : 'amber');
const plain = { spellcheck: false, autocomplete: 'off', autocapitalize: 'off' } as const;

export function AiSettingsPanel({ onChange }: { onChange: () => void }) {
  const panel = useMemo(() => createAiSettings({
    native: inNativeWindow(),
    aiPresets: api.aiPresets,
    aiStatus: api.aiStatus,
    aiTest: api.aiTest,
    aiConfigure: api.aiConfigure,
    setAiConsent: api.setAiConsent,
    setAiShowNames: api.setAiShowNames,
    aiClearCache: api.aiClearCache,
    aiOpenPolicy: api.aiOpenPolicy,
    onChange,
  }), []);
  const s = useStore(panel.store);
  useEffect(() => void panel.load(), []);

  const head = (
    <div class="panel-head">
      <div>
        <h2>{tr('Assistant IA', 'AI assistant')}</h2>
        <p class="muted">
          {tr(
            `Facultatif. Choisissez votre fournisseur et utilisez votre propre clé, ou un modèle installé sur cet ordinateur. Les données vont directement au fournisseur, sans passer par ${siteName}.`,
            `Optional. Choose your provider and use your own key, or a model installed on this computer. Data goes straight to the provider, never through ${siteName}.`,
          )}
        </p>
      </div>
      <Icon name="sparkles" size={22} />
    </div>
  );
  const preset = shownPreset(s);
  // Nothing is drawn before both the status and a preset are known, unless loading them failed.
  if (!s.status || !preset) return s.error ? <section class="panel" id="ai">{head}<Alert>{s.error}</Alert></section> : null;
  const status = s.status;
  const label = presetLabel(preset);
  const options = modelOptions(s);
  const hint = savedKey(s);
  return (
    <section class="panel ai-settings" id="ai">
      {head}
      <div class="ai-form">
        <label class="field">
          <span>{tr('Fournisseur', 'Provider')}</span>
          <select aria-label={tr('Fournisseur', 'Provider')} value={preset.id} onChange={(e) => panel.choose((e.target as HTMLSelectElement).value)}>
            {presetChoices(s).map((p) => <option value={p.id}>{p.label}</option>)}
          </select>
          <small class={`region-note ${regionTone(preset.region)}`}>{providerRegionNote(preset.region, label)}</small>
        </label>
        {addressEditable(preset) ? (
          <label class="field">
            <span>{tr('Adresse du service', 'Service address')}</span>
            <input type="text" {...plain} aria-label={tr('Adresse du service', 'Service address')} placeholder="https://…/v1" value={s.form.baseUrl}
              onInput={(e) => panel.edit('baseUrl', (e.target as HTMLInputElement).value)} />
          </label>
        ) : null}
        {keyShown(preset) ? (
          <label class="field">
            <span>
              {tr('Clé API', 'API key')}
              {preset.id === 'custom' ? tr(' (si le service en demande une)', ' (if the service needs one)') : ''}
            </span>
            <input type="password" {...plain} aria-label={tr('Clé API', 'API key')} placeholder={keyPlaceholder(s)} value={s.form.key}
              onInput={(e) => panel.edit('key', (e.target as HTMLInputElement).value)} />
            <small>
              {hint ? tr('Laissez vide pour garder la clé enregistrée. ', 'Leave empty to keep the saved key. ') : ''}
              {tr('Enregistrée dans le trousseau du système, jamais en clair ni dans un rapport.',
                'Stored in the system keychain, never in plain text or in a report.')}
              {hint ? (
                <>
                  {' '}
                  <button type="button" class="text-button" disabled={s.busy !== 'none'} onClick={() => void panel.save(true)}>
                    {tr('Supprimer la clé', 'Remove the key')}
                  </button>
                </>
              ) : null}
            </small>
          </label>
        ) : null}
        <label class="field">
          <span>{tr('Modèle', 'Model')}</span>
          {s.models.length > 0 ? (
            <select aria-label={tr('Modèle', 'Model')} value={s.form.model} onChange={(e) => panel.edit('model', (e.target as HTMLSelectElement).value)}>
              {options.map((m) => <option value={m}>{m}</option>)}
            </select>
          ) : (
            <input type="text" {...plain} aria-label={tr('Modèle', 'Model')} value={s.form.model}
              placeholder={tr('Nom du modèle · « Tester la connexion » les liste', 'Model name · “Test connection” lists them')}
              onInput={(e) => panel.edit('model', (e.target as HTMLInputElement).value)} />
          )}
        </label>
      </div>
      <div class="row">
        <button type="button" class="secondary" disabled={s.busy !== 'none'} onClick={() => void panel.test()}>
          <Icon name="rotate" class={s.busy === 'test' ? 'spin' : undefined} /> {tr('Tester la connexion', 'Test connection')}
        </button>
        <button type="button" class="primary" disabled={!canSave(s)} onClick={() => void panel.save()}>
          {s.busy === 'save' ? tr('Enregistrement…', 'Saving…') : tr('Enregistrer', 'Save')}
        </button>
        {s.message ? <span class="muted small" role="status">{s.message}</span> : null}
      </div>
      {s.error ? <Alert>{s.error}</Alert> : null}
      {status.configured ? (
        <>
          <div class="setting-row">
            <div class="setting-text">
              <strong>{tr(`Autoriser l’envoi à ${status.label}`, `Allow sending to ${status.label}`)}</strong>
              <small>
                {tr(
                  'Uniquement quand vous le demandez, élément par élément, avec l’aperçu exact de ce qui part. Changer de fournisseur redemande votre accord.',
                  'Only when you ask, item by item, with the exact preview of what is sent. Changing providers asks for your consent again.',
                )}
              </small>
            </div>
            <label class="switch">
              <input type="checkbox" role="switch" checked={status.consent} onChange={() => void panel.toggleConsent()}
                aria-label={tr(`Autoriser l’envoi à ${status.label}`, `Allow sending to ${status.label}`)} />
            </label>
          </div>
          <div class="setting-row">
            <div class="setting-text">
              <strong>{tr('Masquer les noms de mes éléments personnels', 'Mask the names of my personal items')}</strong>
              <small>
                {tr(
                  'Documents, Bureau, Téléchargements… : seul le type part (fichier.pdf). Les noms techniques (caches, applications) restent visibles pour une explication utile.',
                  'Documents, Desktop, Downloads…: only the type is sent (file.pdf). Technical names (caches, apps) stay visible for a useful explanation.',
                )}
              </small>
            </div>
            <label class="switch">
              <input type="checkbox" role="switch" checked={!status.showNames} onChange={() => void panel.toggleShowNames()}
                aria-label={tr('Masquer les noms de mes éléments personnels', 'Mask the names of my personal items')} />
            </label>
          </div>
        </>
      ) : null}
      <div class="row">
        {status.policy ? (
          <button type="button" class="text-button" onClick={() => void panel.openPolicy()}>
            {tr(`Politique de confidentialité de ${status.label}`, `${status.label} privacy policy`)}
          </button>
        ) : null}
        <button type="button" class="text-button" onClick={() => void panel.clearCache()}>
          {tr('Effacer les réponses enregistrées', 'Clear saved answers')}
        </button>
      </div>
    </section>
  );
}
