// The global cleanup section: one read-only search over every category of the backend's table, shown category by
// category with the recreatable items ticked, and cleaned through the inline cleanup panel. Three modes: the quick
// and deep presets of the backend, and a custom configuration that can be saved in the settings.
import { useEffect, useRef, useState } from 'preact/hooks';
import { api } from '../api';
import { errorText } from '../bridge';
import { Alert, EmptyState, Heading, Progress } from '../components';
import { isDevProfile, platform, tr } from '../env';
import { formatBytes, formatNumber } from '../format';
import { pickFolder } from '../framework';
import { tildePath } from '../paths';
import { RiskBadge } from '../risk';
import type { Cleanup } from '../stores/cleanup';
import {
  PAGE, canSearch, categoriesFor, checkedBytes, configFor, figures, headState, headToggle, isSelectable, page,
  progressValue, summaries, tickedItems, useGlobalScan,
  type Category, type CategoryResult, type CustomRule, type GlobalConfig, type GlobalScan,
} from '../stores/globalScan';
import { numberField } from '../stores/search';
import { AiCleanupSummary } from './aiSummary';
import { CleanupPanel } from './cleanup';
import { Figure } from './scan';
import { ListField } from './search';
import { Icon } from './explorerIcons';

type Mode = 'quick' | 'deep' | 'custom';

function modes(): { id: Mode; label: string; text: string; icon: string }[] {
  return [
    {
      id: 'quick', icon: 'sparkles', label: tr('Rapide', 'Quick'),
      text: tr('Caches d’applications et journaux anciens : des données régénérables, à faible risque.', 'App caches and old logs: recreatable, low-risk data.'),
    },
    {
      id: 'deep', icon: 'layers', label: tr('Approfondi', 'Deep'),
      text: isDevProfile()
        ? tr(
          'Ajoute les caches de développement, les compilations, les installateurs, les archives et les anciens téléchargements, à vérifier.',
          'Adds development caches, builds, installers, archives and old downloads, to be checked.',
        )
        : tr(
          'Ajoute les installateurs, les archives volumineuses et les anciens téléchargements, à vérifier.',
          'Adds installers, large archives and old downloads, to be checked.',
        ),
    },
    {
      id: 'custom', icon: 'gear', label: tr('Personnalisé', 'Custom'),
      text: tr(
        'Vous choisissez les catégories, les délais et vos propres règles. Vos préférences peuvent être enregistrées.',
        'You choose the categories, the time limits and your own rules. Your preferences can be saved.',
      ),
    },
  ];
}

/** The per-folder rules' pseudo-category: no row in the backend's table. */
export function customCategory(): Category {
  return {
    id: 'custom',
    label: tr('Règles personnalisées', 'Custom rules'),
    description: tr('Fichiers trouvés par vos propres règles.', 'Files found by your own rules.'),
    consequence: tr('Fichiers choisis par vos règles : vérifiez chacun.', 'Files chosen by your rules: check each one.'),
    deep: false,
    preselect: false,
  };
}

export function GlobalCleanupView(props: { global: GlobalScan; cleanup: Cleanup; home: string }) {
  const { cleanup, home } = props;
  const g = useGlobalScan(props.global);
  const dev = isDevProfile();
  const [categories, setCategories] = useState<Category[] | null>(null);
  const [config, setConfig] = useState<GlobalConfig | null>(null);
  const [mode, setMode] = useState<Mode>('quick');
  const [error, setError] = useState('');
  const [saved, setSaved] = useState('');
  const savedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    api.globalCategories().then(
      (list) => setCategories(categoriesFor(list as Category[], dev)),
      (e) => setError(errorText(e)),
    );
    Promise.all([api.getSettings(), api.globalPreset('deep')]).then(
      ([settings, deep]) => setConfig(configFor(((settings?.globalCleanup as GlobalConfig | null) ?? deep) as GlobalConfig, dev)),
      (e) => setError(errorText(e)),
    );
    return () => clearTimeout(savedTimer.current);
  }, []);

  const known = (id: string): Category | undefined =>
    id === 'custom' ? customCategory() : categories?.find((c) => c.id === id);

  const find = async () => {
    setError('');
    if (mode === 'custom') {
      if (config) await g.start(configFor(config, dev));
      return;
    }
    let preset: GlobalConfig;
    try {
      preset = (await api.globalPreset(mode)) as GlobalConfig;
    } catch (e) {
      setError(errorText(e));
      return;
    }
    await g.start(configFor(preset, dev));
  };

  const save = async () => {
    if (!config) return;
    try {
      const settings = await api.getSettings();
      await api.saveSettings({ ...settings, globalCleanup: config });
      setSaved(tr('Préférences enregistrées.', 'Preferences saved.'));
      clearTimeout(savedTimer.current);
      savedTimer.current = setTimeout(() => setSaved(''), 2500);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const fig = figures(g);
  const items = tickedItems(g);
  const announcedOrder = g.order.filter((id) => known(id) !== undefined);
  const searchDisabled = mode === 'custom' && (!config || !canSearch(config));
  const value = progressValue(g);
  const done = g.order.filter((id) => g.results[id] !== undefined).length;

  return (
    <>
      <Heading
        eyebrow={tr('NETTOYAGE', 'CLEANUP')}
        title={tr('Nettoyage global', 'Global cleanup')}
        subtitle={tr(
          'Repérez en une fois ce qui peut être nettoyé. Seules les données régénérables sont cochées d’office.',
          'Find everything that can be cleaned in one go. Only recreatable data is selected by default.',
        )}
      />
      {error || g.error ? <Alert>{error || g.error}</Alert> : null}
      <div class="mode-cards" role="radiogroup" aria-label={tr('Mode de nettoyage', 'Cleanup mode')}>
        {modes().map((m) => (
          <label class={['choice mode-card', m.id === mode ? 'selected' : '', g.scanning ? 'disabled' : ''].filter(Boolean).join(' ')} data-mode={m.id}>
            <input type="radio" name="global-mode" checked={m.id === mode} disabled={g.scanning} onChange={() => setMode(m.id)} />
            <Icon name={m.icon} size={20} />
            <span>
              <strong>{m.label}</strong>
              <small class="muted">{m.text}</small>
            </span>
          </label>
        ))}
      </div>
      {mode === 'custom' && config ? (
        <CustomModeEditor
          config={config}
          categories={categories ?? []}
          onChange={setConfig}
          onSave={() => void save()}
          saved={saved}
          home={home}
        />
      ) : null}
      <div class="row">
        {g.scanning ? (
          <button type="button" class="danger" onClick={g.cancel}>{tr('Arrêter la recherche', 'Stop searching')}</button>
        ) : (
          <button type="button" class="primary" disabled={searchDisabled} onClick={() => void find()}>
            <Icon name="search" /> {tr('Rechercher les éléments nettoyables', 'Find items to clean')}
          </button>
        )}
        <span class="muted">{tr('Lecture seule : rien n’est supprimé à cette étape.', 'Read-only: nothing is deleted at this step.')}</span>
      </div>
      {g.scanning ? (
        <Progress
          value={value}
          label={
            <span>
              {tr('Recherche en cours… ', 'Searching… ')}
              <strong>{`${done} / ${g.order.length > 0 ? g.order.length : '…'}`}</strong>
              {tr(' catégories', ' categories')}
            </span>
          }
        />
      ) : null}
      {g.order.length > 0 ? (
        <>
          <div class="figures">
            <Figure label={tr('Trouvé', 'Found')} value={formatBytes(fig.found)} />
            <Figure label={tr('Éléments', 'Items')} value={formatNumber(fig.items)} />
            <Figure label={tr('Coché', 'Selected')} value={formatBytes(fig.selectedBytes)} />
            <Figure label={tr('Éléments cochés', 'Selected items')} value={formatNumber(fig.selectedItems)} />
          </div>
          {!g.scanning ? <AiCleanupSummary categories={summaries(g, (id) => known(id)?.label)} /> : null}
          {announcedOrder.map((id) => (
            <GlobalCategoryPanel category={known(id)!} result={g.results[id]} global={props.global} home={home} />
          ))}
          <section class="panel">
            <div class="panel-head">
              <div>
                <h2>{tr('Nettoyer la sélection', 'Clean up the selection')}</h2>
                <p class="muted">
                  {tr(`${formatNumber(fig.selectedItems)} élément(s) cochés`, `${formatNumber(fig.selectedItems)} selected item(s)`)}
                  {' · '}{formatBytes(fig.selectedBytes)}
                </p>
              </div>
            </div>
            <CleanupPanel
              items={items}
              version={g.version}
              cleanup={cleanup}
              home={home}
              hint={tr(
                'La simulation revérifie chaque élément coché sans rien modifier ; les éléments protégés ou ouverts sont refusés.',
                'The dry run checks every selected item again without changing anything; protected or open items are refused.',
              )}
            />
          </section>
        </>
      ) : !g.scanning ? (
        <EmptyState icon={<Icon name="sparkles" size={28} />}>
          {tr('Choisissez un mode puis lancez la recherche.', 'Choose a mode, then start the search.')}
        </EmptyState>
      ) : null}
    </>
  );
}

/** "{count} item(s)", "+" when the list was cut, then the ticked size when something is ticked. */
export function countText(result: CategoryResult, ticked: number): string {
  const count = `${formatNumber(result.candidates.length)}${result.truncated ? '+' : ''}`;
  const base = tr(`${count} élément(s)`, `${count} item(s)`);
  return ticked > 0 ? base + tr(` · ${formatBytes(ticked)} cochés`, ` · ${formatBytes(ticked)} selected`) : base;
}

export function GlobalCategoryPanel(props: { category: Category; result: CategoryResult | undefined; global: GlobalScan; home: string }) {
  const { category, result, home } = props;
  const g = useGlobalScan(props.global);
  const [open, setOpen] = useState(false);
  const [shown, setShown] = useState(PAGE);
  const head = useRef<HTMLInputElement>(null);
  const state = result ? headState(result, g.checked) : null;
  useEffect(() => {
    if (head.current && state) head.current.indeterminate = state.mixed;
  });

  if (!result || !state) {
    return (
      <section class="panel global-category pending" data-category={category.id}>
        <p class="muted">{tr(`Recherche : ${category.label}…`, `Searching : ${category.label}…`)}</p>
      </section>
    );
  }
  const { rows, left } = page(result, shown);
  return (
    <section class="panel global-category" data-category={category.id}>
      <div class="category-head">
        <input
          ref={head}
          type="checkbox"
          checked={state.checked}
          disabled={state.disabled}
          aria-label={tr(`Cocher toute la catégorie ${category.label}`, `Select the whole ${category.label} category`)}
          onChange={() => {
            const t = headToggle(result, g.checked);
            g.setMany(t.paths, t.on);
          }}
        />
        <button type="button" class="category-fold" aria-expanded={open} onClick={() => setOpen(!open)}>
          <Icon name="chevron" class={open ? 'chevron open' : 'chevron'} />
          <span>
            <strong>{category.label}</strong>
            <small class="muted">{category.description}</small>
          </span>
        </button>
        <span class="category-total">
          <strong>{formatBytes(result.totalBytes)}</strong>
          <small class="muted">{countText(result, checkedBytes(result.candidates, g.checked))}</small>
        </span>
      </div>
      {open ? (
        <div class="category-body">
          <p class="muted">{category.consequence}</p>
          {result.candidates.length === 0 ? (
            <p class="muted empty-line">{tr('Rien trouvé dans cette catégorie.', 'Nothing found in this category.')}</p>
          ) : (
            <div class="file-table global-rows" role="table">
              {rows.map((c) => {
                const on = g.checked.has(c.path);
                return (
                  <div class={on ? 'file-row checked' : 'file-row'} role="row" data-path={c.path}>
                    <input
                      type="checkbox"
                      checked={on}
                      disabled={!isSelectable(c)}
                      aria-label={tr(`Cocher ${c.name}`, `Select ${c.name}`)}
                      onChange={() => g.setMany([c.path], !on)}
                    />
                    <span class="file-name stacked">
                      <strong title={c.path}>{c.name}</strong>
                      <small>{tildePath(c.path, home)}{c.note ? ` · ${c.note}` : ''}</small>
                    </span>
                    <span class="file-size-text">{formatBytes(c.allocated)}</span>
                    <span class="file-risk"><RiskBadge risk={c.risk} /></span>
                    <span class="row-actions">
                      <button type="button" class="icon-btn" title={platform.reveal} aria-label={platform.reveal} onClick={() => void api.revealInFileManager(c.path).catch(() => {})}>
                        <Icon name="external" />
                      </button>
                    </span>
                  </div>
                );
              })}
            </div>
          )}
          {left > 0 ? (
            <button type="button" class="text-button more" onClick={() => setShown(shown + PAGE)}>
              {tr(`Afficher plus (${formatNumber(left)} restants)`, `Show more (${formatNumber(left)} left)`)}
            </button>
          ) : null}
          {result.truncated ? (
            <p class="muted">
              {tr('Seuls les 1 000 plus gros éléments de cette catégorie sont listés.', 'Only the 1,000 largest items in this category are listed.')}
            </p>
          ) : null}
        </div>
      ) : null}
    </section>
  );
}

/** A new rule for a picked folder: every extension, six months old at least, any size. */
export function newRule(folder: string): CustomRule {
  return { folder, extensions: [], minAgeDays: 180, minSizeMib: 0 };
}

export function CustomModeEditor(props: {
  config: GlobalConfig;
  categories: Category[];
  onChange: (config: GlobalConfig) => void;
  onSave: () => void;
  saved: string;
  home: string;
}) {
  const { config, onChange, home } = props;
  const set = (patch: Partial<GlobalConfig>) => onChange({ ...config, ...patch });
  const setRule = (index: number, patch: Partial<CustomRule>) =>
    set({ customRules: config.customRules.map((r, i) => (i === index ? { ...r, ...patch } : r)) });
  const toggle = (id: string, on: boolean) =>
    set({ categories: on ? [...config.categories.filter((c) => c !== id), id] : config.categories.filter((c) => c !== id) });
  const addRule = async () => {
    try {
      const folder = await pickFolder(tr('Dossier à parcourir', 'Folder to search'));
      if (folder) set({ customRules: [...config.customRules, newRule(folder)] });
    } catch {
      // Outside the application window there is no dialog.
    }
  };
  const number = (label: string, value: number, unit: string, onValue: (n: number) => void) => (
    <label class="field">
      <span>{label}</span>
      <span class="field-unit">
        <input type="number" min={0} value={String(value)} onInput={(e) => onValue(numberField((e.target as HTMLInputElement).value))} />
        <small class="muted">{unit}</small>
      </span>
    </label>
  );
  const days = () => tr('jours', 'days');
  const mib = () => tr('Mio', 'MiB');

  return (
    <section class="panel custom-mode">
      <div class="panel-head">
        <div>
          <h2>{tr('Mode personnalisé', 'Custom mode')}</h2>
          <p class="muted">{tr('Catégories, délais et règles par dossier.', 'Categories, time limits and per-folder rules.')}</p>
        </div>
        <div class="row">
          {props.saved ? <span class="inline-message">{props.saved}</span> : null}
          <button type="button" class="secondary" onClick={props.onSave}>{tr('Enregistrer mes préférences', 'Save my preferences')}</button>
        </div>
      </div>
      <div class="category-choices">
        {props.categories.map((c) => {
          const on = config.categories.includes(c.id);
          return (
            <label class={on ? 'choice selected' : 'choice'} data-category={c.id}>
              <input type="checkbox" checked={on} onChange={() => toggle(c.id, !on)} />
              <span>
                <strong>{c.label}</strong>
                <small class="muted">{c.description}</small>
              </span>
            </label>
          );
        })}
      </div>
      <div class="filter-grid">
        {number(tr('Journaux plus anciens que', 'Logs older than'), config.logAgeDays, days(), (n) => set({ logAgeDays: n }))}
        {number(tr('Téléchargements plus anciens que', 'Downloads older than'), config.downloadAgeDays, days(), (n) => set({ downloadAgeDays: n }))}
        {number(tr('Archives plus grandes que', 'Archives larger than'), config.archiveMinMib, mib(), (n) => set({ archiveMinMib: n }))}
        {number(tr('Dépendances non réinstallées depuis', 'Dependencies not reinstalled for'), config.nodeModulesAgeDays, days(), (n) => set({ nodeModulesAgeDays: n }))}
      </div>
      <h3>{tr('Règles par dossier', 'Per-folder rules')}</h3>
      {config.customRules.map((r, i) => (
        <div class="rule-row" data-rule={i}>
          <span class="rule-folder" title={r.folder}><Icon name="folderOpen" /> {tildePath(r.folder, home)}</span>
          <ListField label="Extensions" value={r.extensions} placeholder={tr('toutes', 'all')} onChange={(extensions) => setRule(i, { extensions })} />
          {number(tr('Plus anciens que', 'Older than'), r.minAgeDays, days(), (n) => setRule(i, { minAgeDays: n }))}
          {number(tr('Plus grands que', 'Larger than'), r.minSizeMib, mib(), (n) => setRule(i, { minSizeMib: n }))}
          <button
            type="button"
            class="icon-btn"
            title={tr('Supprimer la règle', 'Delete the rule')}
            aria-label={tr('Supprimer la règle', 'Delete the rule')}
            onClick={() => set({ customRules: config.customRules.filter((_, k) => k !== i) })}
          >
            <Icon name="x" />
          </button>
        </div>
      ))}
      <button type="button" class="secondary" onClick={() => void addRule()}>
        <Icon name="folderPlus" /> {tr('Ajouter une règle…', 'Add a rule…')}
      </button>
    </section>
  );
}
