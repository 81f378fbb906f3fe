import type { ComponentChildren } from 'preact';
import type { Watch } from '../stores/watch';
import { WatchSettingsPanel } from './watch';
import { useEffect, useRef, useState } from 'preact/hooks';
import { api } from '../api';
import { errorText } from '../bridge';
import { Alert, EmptyState, Heading } from '../components';
import {
  changeLanguage, changeProfile, isDevProfile, lang, langChoice, platform, profileChoice, profileSignals, tr,
} from '../env';
import { dialogSave, pickFolder } from '../framework';
import { Icon } from '../icons';
import { baseName, tildePath } from '../paths';
import { useStore } from '../store';
import { exclusionsOf, type SettingsStore } from '../stores/settings';
import type { Updater } from '../stores/updater';
import { readTheme, storeTheme, type ThemeChoice } from '../theme';
import { AiSettingsPanel } from './aiSettings';
import { UpdatesPanel } from './updater';

interface NavEntry { id: string; label: string; icon: string }

const entries = (): NavEntry[] => [
  { id: 'updates', label: tr('Mises à jour', 'Updates'), icon: 'arrows' },
  { id: 'watch-settings', label: tr('Veille', 'Watch'), icon: 'bell' },
  { id: 'exclusions', label: 'Exclusions', icon: 'shieldOff' },
  { id: 'ai', label: tr('Assistant IA', 'AI assistant'), icon: 'sparkles' },
  { id: 'display', label: tr('Affichage et langue', 'Display and language'), icon: 'languages' },
  { id: 'data', label: tr('Données', 'Data'), icon: 'database' },
  { id: 'support', label: tr('Assistance', 'Support'), icon: 'lifebuoy' },
];

/** The first entry, in navigation order, whose panel lies in the reading band; null when none does. */
export function currentInBand(ids: string[], visible: Set<string>): string | null {
  return ids.find((id) => visible.has(id)) ?? null;
}

export function SettingsNav({ sections }: { sections: NavEntry[] }) {
  const [current, setCurrent] = useState(sections[0]?.id ?? '');
  const ids = sections.map((s) => s.id).join(' ');
  useEffect(() => {
    if (typeof IntersectionObserver === 'undefined') return;
    const list = ids.split(' ');
    const visible = new Set<string>();
    const io = new IntersectionObserver(
      (changes) => {
        for (const c of changes) {
          if (c.isIntersecting) visible.add(c.target.id);
          else visible.delete(c.target.id);
        }
        const first = currentInBand(list, visible);
        if (first) setCurrent(first);
      },
      { rootMargin: '-15% 0px -60% 0px' },
    );
    list.forEach((id) => {
      const el = document.getElementById(id);
      if (el) io.observe(el);
    });
    return () => io.disconnect();
  }, [ids]);
  return (
    <nav class="settings-nav" aria-label={tr('Rubriques des paramètres', 'Settings sections')}>
      {sections.map((s) => (
        <button
          type="button"
          class={s.id === current ? 'selected' : undefined}
          aria-current={s.id === current ? 'true' : undefined}
          onClick={() => {
            setCurrent(s.id);
            document.getElementById(s.id)?.scrollIntoView({ behavior: 'smooth', block: 'start' });
          }}
        >
          <Icon name={s.icon} /> {s.label}
        </button>
      ))}
    </nav>
  );
}

function ExclusionsPanel({ settings, home }: { settings: SettingsStore; home: string }) {
  const state = useStore(settings.store);
  const list = exclusionsOf(state);
  const add = async () => {
    try {
      const folder = await pickFolder(tr('Dossier à exclure des nettoyages', 'Folder to exclude from cleanups'));
      if (folder) await settings.setExclusions([...list, folder]);
    } catch (e) {
      settings.store.dispatch({ type: 'error', error: errorText(e) });
    }
  };
  return (
    <section class="panel" id="exclusions">
      <h2>Exclusions</h2>
      <p class="muted">
        {tr(
          'Ces éléments et tout leur contenu ne sont jamais proposés ni acceptés au nettoyage.',
          'These items and everything inside them are never offered or accepted for cleanup.',
        )}
      </p>
      <button type="button" class="secondary" onClick={add}>
        <Icon name="folderPlus" /> {tr('Ajouter un dossier…', 'Add a folder…')}
      </button>
      {list.length === 0 ? (
        <EmptyState icon={<Icon name="shieldOff" size={22} />}>
          {tr(
            'Aucune exclusion. Vous pouvez aussi exclure un élément par clic droit dans l’explorateur.',
            'No exclusions. You can also exclude an item by right-clicking it in the Explorer.',
          )}
        </EmptyState>
      ) : (
        <div class="folder-list">
          {list.map((path) => (
            <div class="folder-row">
              <Icon name="shieldOff" />
              <div class="folder-text">
                <strong>{baseName(path)}</strong>
                <small title={path}>{tildePath(path, home)}</small>
              </div>
              <button
                type="button"
                class="icon-btn"
                title={tr('Ne plus exclure', 'Stop excluding')}
                aria-label={tr('Ne plus exclure', 'Stop excluding')}
                onClick={() => void settings.setExclusions(list.filter((p) => p !== path))}
              >
                <Icon name="x" />
              </button>
            </div>
          ))}
        </div>
      )}
    </section>
  );
}

function Segmented<T extends string>(props: {
  label: string; value: T; options: { value: T; label: string }[]; disabled?: boolean; onPick: (v: T) => void;
}) {
  return (
    <div class="segmented" role="radiogroup" aria-label={props.label}>
      {props.options.map((o) => (
        <button
          type="button"
          role="radio"
          aria-checked={o.value === props.value}
          class={o.value === props.value ? 'selected' : undefined}
          disabled={props.disabled}
          onClick={() => props.onPick(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

function SettingRow(props: { icon: string; title: string; text: string; children: ComponentChildren }) {
  return (
    <div class="setting-row">
      <div class="setting-text">
        <strong><Icon name={props.icon} /> {props.title}</strong>
        <small>{props.text}</small>
      </div>
      <div class="setting-control">{props.children}</div>
    </div>
  );
}

export function detectedLine(): string | null {
  if (profileChoice !== '') return null;
  if (!isDevProfile()) {
    return tr(
      'Détecté : usage courant (aucun outil de développement trouvé).',
      'Detected: everyday use (no developer tools found).',
    );
  }
  const signals = profileSignals
    .map((s) => (s === 'projets' ? tr('dossier de projets', 'project folder') : s))
    .join(', ');
  return tr(`Détecté : développeur (${signals}).`, `Detected: developer (${signals}).`);
}

function DisplayPanel() {
  const [theme, setTheme] = useState<ThemeChoice>(readTheme());
  const [langBusy, setLangBusy] = useState(false);
  const [langError, setLangError] = useState('');
  const detected = detectedLine();
  const pickLanguage = (choice: '' | 'fr' | 'en') => {
    setLangBusy(true);
    setLangError('');
    changeLanguage(choice).catch((e) => {
      setLangBusy(false);
      setLangError(errorText(e));
    });
  };
  return (
    <section class="panel" id="display">
      <h2>{tr('Affichage et langue', 'Display and language')}</h2>
      <p class="muted">{tr('Ce que Zembrol met en avant, sa langue et son apparence.', 'What Zembrol highlights, its language and its look.')}</p>
      <SettingRow
        icon="user"
        title={tr('Profil', 'Profile')}
        text={tr(
          'En usage courant, les outils de développement sont masqués et rien n’est mesuré en arrière-plan à l’ouverture.',
          'In everyday use, developer tools are hidden and nothing is measured in the background at startup.',
        )}
      >
        <Segmented
          label={tr('Profil', 'Profile')}
          value={profileChoice as '' | 'general' | 'dev'}
          options={[
            { value: '', label: tr('Automatique', 'Automatic') },
            { value: 'general', label: tr('Usage courant', 'Everyday use') },
            { value: 'dev', label: tr('Développeur', 'Developer') },
          ]}
          onPick={(v) => {
            if (v !== profileChoice) changeProfile(v).catch(() => {});
          }}
        />
        {detected ? <small class="detected">{detected}</small> : null}
      </SettingRow>
      <SettingRow
        icon="languages"
        title={tr('Langue', 'Language')}
        text={tr(
          'Interface, notifications, menus et rapports. Zembrol se recharge pour appliquer le changement.',
          'Interface, notifications, menus and reports. Zembrol reloads to apply the change.',
        )}
      >
        <Segmented
          label={tr('Langue', 'Language')}
          value={langChoice as '' | 'fr' | 'en'}
          disabled={langBusy}
          options={[
            { value: '', label: tr('Automatique (langue du système)', 'Automatic (system language)') },
            { value: 'fr', label: 'Français' },
            { value: 'en', label: 'English' },
          ]}
          onPick={pickLanguage}
        />
        {langError ? (
          <Alert>{tr(`Changement de langue impossible : ${langError}`, `Could not change the language: ${langError}`)}</Alert>
        ) : null}
      </SettingRow>
      <SettingRow icon="moon" title={tr('Apparence', 'Appearance')} text={tr('Mémorisée sur cet ordinateur.', 'Remembered on this computer.')}>
        <Segmented
          label={tr('Apparence', 'Appearance')}
          value={theme}
          options={[
            { value: 'auto', label: tr(`Automatique (comme ${platform.name})`, `Automatic (like ${platform.name})`) },
            { value: 'light', label: tr('Clair', 'Light') },
            { value: 'dark', label: tr('Sombre', 'Dark') },
          ]}
          onPick={(v) => {
            storeTheme(v);
            setTheme(v);
          }}
        />
      </SettingRow>
    </section>
  );
}

function DataPanel({ home }: { home: string }) {
  const [message, setMessage] = useState('');
  const exportAs = async (ext: 'csv' | 'json') => {
    try {
      const path = await dialogSave({
        defaultPath: `${lang === 'en' ? 'zembrol-history' : 'zembrol-historique'}.${ext}`,
        filters: [{ name: ext.toUpperCase(), extensions: [ext] }],
        title: tr('Exporter l’historique', 'Export the history'),
      });
      if (!path) return;
      const n = await api.exportHistory(path);
      const where = tildePath(path, home);
      setMessage(tr(`${n} opération(s) exportée(s) dans ${where}.`, `${n} operation(s) exported to ${where}.`));
    } catch (e) {
      const t = errorText(e);
      setMessage(tr(`Export impossible : ${t}`, `Export failed: ${t}`));
    }
  };
  return (
    <section class="panel" id="data">
      <h2>{tr('Données', 'Data')}</h2>
      <p class="muted">{tr('Exportez l’historique complet des analyses et des nettoyages.', 'Export the full history of scans and cleanups.')}</p>
      <div class="row">
        <button type="button" class="secondary" onClick={() => void exportAs('csv')}>
          <Icon name="download" /> {tr('Exporter en CSV…', 'Export as CSV…')}
        </button>
        <button type="button" class="secondary" onClick={() => void exportAs('json')}>
          <Icon name="download" /> {tr('Exporter en JSON…', 'Export as JSON…')}
        </button>
        {message ? <span class="inline-message" role="status">{message}</span> : null}
      </div>
    </section>
  );
}

async function writeClipboard(text: string): Promise<void> {
  if (!navigator.clipboard?.writeText) throw new Error('clipboard');
  await navigator.clipboard.writeText(text);
}

export function SupportPanel() {
  const [copyReport, setCopyReport] = useState(true);
  const [full, setFull] = useState(false);
  const [report, setReport] = useState<string | null>(null);
  const [message, setMessage] = useState('');
  const [error, setError] = useState('');
  const fullRef = useRef(full);
  fullRef.current = full;

  const read = async (withFull: boolean) => {
    const text = await api.supportReport(withFull);
    setReport(text);
    return text;
  };

  const reportProblem = async () => {
    setError('');
    setMessage('');
    try {
      if (copyReport) {
        const text = await read(full);
        await writeClipboard(text);
      }
      await api.openSite('contact.html', 'probleme');
      setMessage(copyReport
        ? tr(
          'Formulaire ouvert dans votre navigateur : collez le rapport (⌘V / Ctrl+V) à la fin du message.',
          'Form opened in your browser: paste the report (⌘V / Ctrl+V) at the end of your message.',
        )
        : tr('Formulaire ouvert dans votre navigateur.', 'Form opened in your browser.'));
    } catch (e) {
      setError(e instanceof Error && e.message === 'clipboard'
        ? tr('Copie impossible : sélectionnez le texte puis copiez-le.', 'Cannot copy: select the text and copy it.')
        : errorText(e));
    }
  };

  const show = () => {
    setError('');
    read(full).catch((e) => setError(errorText(e)));
  };

  const copy = async () => {
    if (report === null) return;
    try {
      await writeClipboard(report);
      setMessage(tr('Rapport copié.', 'Report copied.'));
    } catch {
      setMessage(tr('Copie impossible : sélectionnez le texte puis copiez-le.', 'Cannot copy: select the text and copy it.'));
    }
  };

  const save = async () => {
    setError('');
    try {
      const path = await dialogSave({
        defaultPath: 'zembrol-diagnostic.md',
        filters: [{ name: tr('Texte', 'Text'), extensions: ['md', 'txt'] }],
        title: tr('Enregistrer le rapport de diagnostic', 'Save the diagnostic report'),
      });
      if (!path) return;
      await api.saveSupportReport(path, full);
      setMessage(tr('Rapport enregistré.', 'Report saved.'));
    } catch (e) {
      setError(errorText(e));
    }
  };

  return (
    <section class="panel" id="support">
      <h2><Icon name="lifebuoy" /> {tr('Assistance et diagnostic', 'Support and diagnostics')}</h2>
      <p class="muted">
        {tr(
          'Un rapport pour résoudre un problème d’analyse ou d’autorisation. Rien n’est envoyé : relisez-le, puis joignez-le à votre message.',
          'A report to solve a scanning or permission problem. Nothing is sent: read it, then attach it to your message.',
        )}
      </p>
      <div class="row">
        <button type="button" class="primary" onClick={() => void reportProblem()}>
          <Icon name="speechWarning" /> {tr('Signaler un problème', 'Report a problem')}
        </button>
        <button
          type="button"
          class="secondary"
          onClick={() => api.openSite('beta.html').catch((e) => setError(errorText(e)))}
        >
          <Icon name="flask" /> {tr('Programme beta', 'Beta program')}
        </button>
        <label class="check">
          <input type="checkbox" checked={copyReport} onChange={(e) => setCopyReport((e.currentTarget as HTMLInputElement).checked)} />
          <span>{tr('Copier le rapport de diagnostic pour le joindre', 'Copy the diagnostic report to attach it')}</span>
        </label>
      </div>
      <label class="check">
        <input
          type="checkbox"
          checked={full}
          onChange={(e) => {
            const on = (e.currentTarget as HTMLInputElement).checked;
            setFull(on);
            if (report !== null) read(on).catch((err) => setError(errorText(err)));
          }}
        />
        <span>
          {tr('Inclure les chemins complets', 'Include full paths')}
          <small>
            {tr(
              'Par défaut, les noms de fichiers et de dossiers personnels sont masqués : seuls le premier dossier et l’extension restent visibles.',
              'By default, personal file and folder names are masked: only the first folder and the extension remain visible.',
            )}
          </small>
        </span>
      </label>
      <div class="row">
        <button type="button" class="secondary" onClick={show}>
          {report === null ? tr('Afficher le rapport', 'Show the report') : tr('Actualiser', 'Refresh')}
        </button>
        <button type="button" class="secondary" disabled={report === null} onClick={() => void copy()}>
          <Icon name="clipboard" /> {tr('Copier', 'Copy')}
        </button>
        <button type="button" class="secondary" onClick={() => void save()}>
          <Icon name="download" /> {tr('Enregistrer…', 'Save…')}
        </button>
        {message ? <span class="inline-message" role="status">{message}</span> : null}
      </div>
      {error ? <Alert>{error}</Alert> : null}
      {report !== null ? <pre class="support-report">{report}</pre> : null}
    </section>
  );
}

export function SettingsView({ settings, home, updater, watch }: { settings: SettingsStore; home: string; updater: Updater; watch: Watch }) {
  const state = useStore(settings.store);
  const nav = entries();
  return (
    <>
      <Heading
        eyebrow={tr('PRÉFÉRENCES', 'PREFERENCES')}
        title={tr('Paramètres', 'Settings')}
        subtitle={tr(
          'Mises à jour, veille, exclusions, affichage, données et assistance.',
          'Updates, watch, exclusions, display, data and support.',
        )}
      />
      {state.error ? <Alert>{state.error}</Alert> : null}
      <div class="settings-layout">
        <SettingsNav sections={nav} />
        <div class="settings-sections">
          <UpdatesPanel updater={updater} />
          <WatchSettingsPanel watch={watch} />
          <ExclusionsPanel settings={settings} home={home} />
          <AiSettingsPanel onChange={() => void settings.reload()} />
          <DisplayPanel />
          <DataPanel home={home} />
          <SupportPanel />
        </div>
      </div>
    </>
  );
}
