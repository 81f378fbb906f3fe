// The explorer: a file browser over the user's folders with sizes from the last scan, risk classes, filters, a
// size map, keyboard shortcuts and a right-click menu. Ticked entries go into the selection basket; removals go
// through the cleanup dialog.
import type { ComponentChildren } from 'preact';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { api, type Entry, type Listing, type Properties } from '../api';
import { errorText, inNativeWindow } from '../bridge';
import { Alert, EmptyState, Heading, Waiting } from '../components';
import { keys, lang, platform, tr } from '../env';
import { formatBytes, formatNumber } from '../format';
import { pathCrumbs } from '../paths';
import { useStore } from '../store';
import { useEvent } from '../useEvent';
import type { AiRequest } from '../stores/aiOpinion';
import type { Cleanup } from '../stores/cleanup';
import {
  clampMenu, columns, exclusionState, filterEntries, initialFilters, initialSort, keepsAll, moveFocus, nextSort, removalTargets,
  sortEntries, type Filters, type Sort, type SortKey,
} from '../stores/explorer';
import { useSelection, type Selection } from '../stores/selection';
import { exclusionsOf, type SettingsStore } from '../stores/settings';
import type { ExplorerTarget } from '../stores/shell';
import type { TreeScan } from '../stores/treeScan';
import { keptItems, treemapNodes } from '../treemap';
import { CleanupDialog, type DialogItem } from './cleanup';
import { Icon } from './explorerIcons';
import { FileRows, type RowActions } from './explorerRows';
import { PropertiesPanel } from './properties';
import { Treemap, useChildSizes } from './treemap';

const MIB = 1048576;

type Action = 'trash' | 'delete';

export interface MenuItem {
  label: string;
  icon?: string;
  shortcut?: string;
  disabled?: boolean;
  danger?: boolean;
  onSelect: () => void;
}

export function ContextMenu(props: { x: number; y: number; items: (MenuItem | 'separator')[]; onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ x: props.x, y: props.y });
  const onClose = useRef(props.onClose);
  onClose.current = props.onClose;
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    setPos(clampMenu(props.x, props.y, el.offsetWidth, el.offsetHeight, window.innerWidth, window.innerHeight));
    el.querySelector<HTMLButtonElement>('button:not(:disabled)')?.focus();
  }, [props.x, props.y]);
  useEffect(() => {
    const down = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) onClose.current();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        onClose.current();
      }
    };
    const blur = () => onClose.current();
    window.addEventListener('mousedown', down, true);
    window.addEventListener('keydown', key, true);
    window.addEventListener('blur', blur);
    return () => {
      window.removeEventListener('mousedown', down, true);
      window.removeEventListener('keydown', key, true);
      window.removeEventListener('blur', blur);
    };
  }, []);
  return (
    <div class="context-menu" role="menu" ref={ref} style={{ left: `${pos.x}px`, top: `${pos.y}px` }} onContextMenu={(e) => e.preventDefault()}>
      {props.items.map((item) =>
        item === 'separator' ? (
          <div class="menu-separator" role="separator" />
        ) : (
          <button
            type="button"
            role="menuitem"
            class={item.danger ? 'menu-item danger-item' : 'menu-item'}
            disabled={item.disabled}
            onClick={() => {
              props.onClose();
              item.onSelect();
            }}
          >
            <span class="menu-icon">{item.icon ? <Icon name={item.icon} /> : null}</span>
            <span class="menu-label">{item.label}</span>
            {item.shortcut ? <kbd class="menu-shortcut">{item.shortcut}</kbd> : null}
          </button>
        ),
      )}
    </div>
  );
}

const sizeOptions = () => [
  { label: tr('Toutes tailles', 'Any size'), value: 0 },
  { label: tr('≥ 1 Mio', '≥ 1 MiB'), value: MIB },
  { label: tr('≥ 100 Mio', '≥ 100 MiB'), value: 100 * MIB },
  { label: tr('≥ 1 Gio', '≥ 1 GiB'), value: 1024 * MIB },
];

const ageOptions = () => [
  { label: tr('Toutes dates', 'Any date'), value: 0 },
  { label: tr('Non modifié depuis 6 mois', 'Not modified for 6 months'), value: 182 },
  { label: tr('Depuis 1 an', 'For 1 year'), value: 365 },
  { label: tr('Depuis 3 ans', 'For 3 years'), value: 1095 },
];

/** Keys typed into these belong to the control, not to the explorer. */
function isInputControl(t: EventTarget | null): boolean {
  const el = t as HTMLElement | null;
  if (!el || !el.tagName) return false;
  return el.tagName === 'INPUT' || el.tagName === 'SELECT' || el.tagName === 'TEXTAREA' || el.isContentEditable;
}

/** Something modal is in front of the explorer: a dialog or the selection drawer. */
const modalOpen = () => document.querySelector('.dialog-backdrop, .drawer-backdrop') !== null;

export function ExplorerView(props: {
  tree: TreeScan;
  home: string;
  target: ExplorerTarget | null;
  selection: Selection;
  analyze: (path: string) => void;
  cleanup: Cleanup;
  settings: SettingsStore;
}) {
  const { tree, home, selection, cleanup, settings } = props;
  const treeState = useStore(tree.store);
  const settingsState = useStore(settings.store);
  const sel = useSelection(selection);
  const version = treeState.version;

  const [path, setPath] = useState(() => props.target?.path ?? treeState.summary?.root ?? home);
  const [focus, setFocus] = useState<string | null>(() => props.target?.focus ?? null);
  const [listing, setListing] = useState<Listing | null>(null);
  const [error, setError] = useState('');
  const [loading, setLoading] = useState(false);
  const [sort, setSort] = useState<Sort>(initialSort);
  const [filters, setFilters] = useState<Filters>(initialFilters);
  const [mode, setMode] = useState<'list' | 'treemap'>('list');
  const [properties, setProperties] = useState<Properties | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; entry: Entry } | null>(null);
  const [pending, setPending] = useState<{ items: DialogItem[]; action: Action } | null>(null);
  const [aiRequest, setAiRequest] = useState<AiRequest | null>(null);
  const filterRef = useRef<HTMLInputElement>(null);

  const firstTarget = useRef(true);
  useEffect(() => {
    if (firstTarget.current) {
      firstTarget.current = false;
      return;
    }
    if (props.target) {
      setPath(props.target.path);
      setFocus(props.target.focus ?? null);
    }
  }, [props.target]);

  // The home folder arrives after the first render; a view that had nowhere to start goes there.
  useEffect(() => {
    if (!path && home) setPath(home);
  }, [home]);

  const asked = useRef('');
  useEffect(() => {
    if (!path || !inNativeWindow()) return;
    asked.current = path;
    setLoading(true);
    setError('');
    api.listDirectory(path).then(
      (l) => {
        if (asked.current !== path) return;
        setListing(l);
        setLoading(false);
      },
      (e) => {
        if (asked.current !== path) return;
        setError(errorText(e));
        setListing(null);
        setLoading(false);
      },
    );
  }, [path, version]);

  useEffect(() => {
    if (!focus || !inNativeWindow()) {
      setProperties(null);
      return;
    }
    let live = true;
    api.properties(focus).then(
      (p) => live && setProperties(p),
      () => live && setProperties(null),
    );
    return () => void (live = false);
  }, [focus, version]);

  // The window's bridge gives a large folder's first rows, in the first order, before the rest of its listing: they
  // stand for the list until it comes, as long as that order and no filter are chosen.
  const [firstRows, setFirstRows] = useState<{ path: string; entries: Entry[] } | null>(null);
  useEvent<{ path: string; entries: Entry[] }>('listing-first-rows', (p) => {
    if (p.path === asked.current) setFirstRows(p);
  });
  const early = loading && firstRows !== null && firstRows.path === path && listing?.path !== path &&
    sort.key === initialSort.key && sort.dir === initialSort.dir && keepsAll(filters);
  const shown = useMemo(() => {
    if (early) return firstRows.entries;
    const all = listing?.entries ?? [];
    return sortEntries(filterEntries(all, filters, Date.now() / 1000), sort, lang, all);
  }, [listing, filters, sort, early, firstRows]);
  const shownTotal = useMemo(() => shown.reduce((s, e) => s + (e.allocated ?? 0), 0), [shown]);
  const maxSize = useMemo(() => shown.reduce((m, e) => Math.max(m, e.allocated ?? 0), 0), [shown]);
  const inBasket = useMemo(() => new Set(sel.items.map((i) => i.path)), [sel.items]);
  const has = (p: string) => inBasket.has(p);
  const focusIndex = useMemo(() => (focus === null ? -1 : shown.findIndex((e) => e.path === focus)), [shown, focus]);
  const focused = focusIndex >= 0 ? shown[focusIndex] : undefined;

  const mapOn = mode === 'treemap';
  const childSizes = useChildSizes(shown, mapOn && !!listing?.measured, 8, api.listDirectory);
  const nodes = useMemo(() => (mapOn ? treemapNodes(shown, childSizes) : []), [mapOn, shown, childSizes]);

  // What the user can reach now: the whole list (it scrolls), or in the map the drawn tiles.
  const visible = useMemo(() => {
    if (!mapOn) return shown;
    const tiles = new Set(keptItems(nodes).map((n) => n.key));
    return shown.filter((e) => tiles.has(e.path));
  }, [mapOn, nodes, shown]);
  const visibleTicked = visible.filter((e) => has(e.path));

  const open = (e: Entry | undefined) => {
    if (e?.kind !== 'dir') return;
    setPath(e.path);
    setFocus(null);
  };
  const goUp = () => {
    if (!listing?.parent) return;
    setFocus(listing.path);
    setPath(listing.parent);
  };
  const quickLook = (e: Entry) => void api.quickLook(e.path).catch(() => {});
  const reveal = (e: Entry) => void api.revealInFileManager(e.path).catch(() => {});
  const removeItems = (items: Entry[], action: Action) => {
    if (items.length === 0) return;
    setPending({ items: items.map((e) => ({ path: e.path, fingerprint: e.fingerprint, name: e.name })), action });
  };
  const removeFrom = (entry: Entry | undefined, action: Action) => removeItems(removalTargets(entry, visible, has), action);

  const latest = useRef({ focused, shown, focus, goUp, open, removeFrom, quickLook, menuOpen: false, pendingOpen: false, mapOn });
  latest.current = { focused, shown, focus, goUp, open, removeFrom, quickLook, menuOpen: menu !== null, pendingOpen: pending !== null, mapOn };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const v = latest.current;
      if (v.menuOpen || v.pendingOpen || modalOpen()) return;
      if (keys.mod(e) && (e.key === 'f' || e.key === 'F')) {
        e.preventDefault();
        filterRef.current?.focus();
        filterRef.current?.select();
        return;
      }
      if (isInputControl(e.target)) return;
      const t = e.target as HTMLElement | null;
      // A focused button or map tile answers Enter and Space itself.
      if ((e.key === 'Enter' || e.key === ' ') && t && t.closest && t.closest('button, a, .treemap')) return;
      let handled = true;
      if (keys.isDelete(e)) v.removeFrom(v.focused, 'delete');
      else if (keys.isTrash(e)) v.removeFrom(v.focused, 'trash');
      else if (keys.isUp(e) || (e.key === 'Backspace' && !e.metaKey && !e.ctrlKey && !e.altKey)) v.goUp();
      else if (e.key === 'Enter' && v.focused) v.open(v.focused);
      else if (e.key === ' ' && v.focused) v.quickLook(v.focused);
      else if ((e.key === 'x' || e.key === 'X') && !e.ctrlKey && !e.metaKey && v.focused) selection.toggle(v.focused);
      else if ((e.key === 'ArrowDown' || e.key === 'ArrowUp') && !e.altKey && !e.metaKey) {
        setFocus(moveFocus(v.shown, v.focus, e.key === 'ArrowDown' ? 1 : -1));
      } else handled = false;
      if (handled) e.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const exclusions = exclusionsOf(settingsState);
  const menuItems = (e: Entry): (MenuItem | 'separator')[] => {
    const dir = e.kind === 'dir';
    const targets = removalTargets(e, visible, has);
    const several = targets.length > 1;
    const n = formatNumber(targets.length);
    const ex = exclusionState(e.path, exclusions, settings.isExcluded);
    const items: (MenuItem | 'separator')[] = [];
    if (dir) {
      items.push({ label: tr('Ouvrir', 'Open'), icon: 'folder', shortcut: '↩', onSelect: () => open(e) });
      items.push({ label: tr('Analyser ce dossier', 'Scan this folder'), icon: 'folderSearch', onSelect: () => props.analyze(e.path) });
    }
    items.push({ label: platform.reveal, icon: 'external', onSelect: () => reveal(e) });
    items.push({ label: tr('Aperçu rapide', 'Quick Look'), icon: 'eye', shortcut: tr('Espace', 'Space'), disabled: dir, onSelect: () => quickLook(e) });
    items.push({
      label: tr('Expliquer avec Claude…', 'Explain with Claude…'), icon: 'sparkles',
      onSelect: () => {
        setFocus(e.path);
        setAiRequest((r) => ({ path: e.path, counter: (r?.counter ?? 0) + 1 }));
      },
    });
    if (ex === 'stop') {
      items.push({
        label: tr('Ne plus exclure des nettoyages', 'Stop excluding from cleanups'), icon: 'ban',
        onSelect: () => void settings.setExclusions(exclusions.filter((p) => p !== e.path)),
      });
    } else {
      items.push({
        label: tr('Exclure des nettoyages', 'Exclude from cleanups'), icon: 'ban', disabled: ex === 'inside',
        onSelect: () => {
          selection.remove(e.path);
          void settings.setExclusions([...exclusions, e.path]);
        },
      });
    }
    items.push('separator');
    const inSel = has(e.path);
    items.push({
      label: inSel ? tr('Retirer de la sélection', 'Remove from selection') : tr('Ajouter à la sélection', 'Add to selection'),
      icon: inSel ? 'minus' : 'plus', disabled: e.risk?.level === 'protege', onSelect: () => selection.toggle(e),
    });
    items.push('separator');
    items.push({
      label: several ? tr(`Placer ${n} éléments dans la Corbeille`, `Move ${n} items to ${platform.theTrash}`) : tr('Placer dans la Corbeille', `Move to ${platform.theTrash}`),
      icon: 'trash', shortcut: keys.labels.trash, disabled: targets.length === 0, onSelect: () => removeItems(targets, 'trash'),
    });
    items.push({
      label: several ? tr(`Supprimer définitivement ${n} éléments…`, `Delete ${n} items permanently…`) : tr('Supprimer définitivement…', 'Delete permanently…'),
      shortcut: keys.labels.delete, danger: true, disabled: targets.length === 0, onSelect: () => removeItems(targets, 'delete'),
    });
    return items;
  };

  const allTicked = useMemo(() => shown.length > 0 && shown.every((e) => inBasket.has(e.path)), [shown, inBasket]);
  const toggleAll = () => {
    if (allTicked) selection.removeMany(shown.map((e) => e.path));
    else selection.addMany(shown);
  };
  const actions = useRef<RowActions>(null as unknown as RowActions);
  actions.current = {
    has,
    focus: (e) => setFocus(e.path),
    open,
    menu: (e, x, y) => setMenu({ x, y, entry: e }),
    toggle: (e) => selection.toggle(e),
  };
  // One object for the rows, whose calls go to the latest handlers: a row redraws only when its own data changes.
  const rowActions = useMemo<RowActions>(() => ({
    has: (p) => actions.current.has(p),
    focus: (e) => actions.current.focus(e),
    open: (e) => actions.current.open(e),
    menu: (e, x, y) => actions.current.menu(e, x, y),
    toggle: (e) => actions.current.toggle(e),
  }), []);
  const header = (key: SortKey, label: string) => (
    <button type="button" class={sort.key === key ? 'sort active' : 'sort'} data-sort={key} onClick={() => setSort(nextSort(sort, key))}>
      {label}{sort.key === key ? (sort.dir === 1 ? ' ↑' : ' ↓') : ''}
    </button>
  );

  const crumbs = path ? pathCrumbs(path) : [];
  const bar: ComponentChildren[] = [];
  if (platform.rootLabel) {
    bar.push(<button type="button" class="crumb" onClick={() => setPath('/')}>{platform.rootLabel}</button>);
  }
  crumbs.forEach((c) => {
    if (bar.length > 0) bar.push(<Icon name="chevron" size={13} class="crumb-sep" />);
    bar.push(<button type="button" class="crumb" title={c.path} onClick={() => setPath(c.path)}>{c.label}</button>);
  });

  const openKey = (key: string) => {
    const hit = shown.find((e) => e.path === key);
    if (hit) return open(hit);
    for (const list of childSizes.values()) {
      const child = list.find((e) => e.path === key);
      if (child) return open(child);
    }
  };
  const tickedSize = visibleTicked.reduce((s, e) => s + (e.allocated ?? 0), 0);

  return (
    <>
      <Heading
        title={tr('Explorateur', 'Explorer')}
        subtitle={tr(
          'Parcourez vos dossiers, triez par taille et préparez une sélection à nettoyer.',
          'Browse your folders, sort by size and build a selection to clean up.',
        )}
        actions={
          <div class="segmented mode-switch">
            <button type="button" class={mapOn ? '' : 'selected'} aria-pressed={!mapOn} title={tr('Liste', 'List')} aria-label={tr('Liste', 'List')} onClick={() => setMode('list')}>
              <Icon name="list" />
            </button>
            <button type="button" class={mapOn ? 'selected' : ''} aria-pressed={mapOn} title={tr('Carte des tailles', 'Size map')} aria-label={tr('Carte des tailles', 'Size map')} onClick={() => setMode('treemap')}>
              <Icon name="grid" />
            </button>
          </div>
        }
      />
      <div class="path-bar">
        <button type="button" class="icon-btn" title={tr(`Dossier parent (${keys.labels.up})`, `Parent folder (${keys.labels.up})`)} disabled={!listing?.parent} onClick={goUp}>
          <Icon name="arrowUp" />
        </button>
        {bar}
      </div>
      <div class="explorer-toolbar">
        <label class="filter-field">
          <Icon name="search" />
          <input
            ref={filterRef}
            type="search"
            value={filters.name}
            placeholder={tr(`Nom ou .extension (${keys.labels.search})`, `Name or .extension (${keys.labels.search})`)}
            onInput={(e) => setFilters({ ...filters, name: (e.target as HTMLInputElement).value })}
          />
        </label>
        <select aria-label={tr('Taille minimale', 'Minimum size')} value={String(filters.minSize)} onChange={(e) => setFilters({ ...filters, minSize: Number((e.target as HTMLSelectElement).value) })}>
          {sizeOptions().map((o) => <option value={String(o.value)}>{o.label}</option>)}
        </select>
        <select aria-label={tr('Ancienneté', 'Age')} value={String(filters.ageDays)} onChange={(e) => setFilters({ ...filters, ageDays: Number((e.target as HTMLSelectElement).value) })}>
          {ageOptions().map((o) => <option value={String(o.value)}>{o.label}</option>)}
        </select>
        <label class="check inline">
          <input type="checkbox" checked={filters.showHidden} onChange={(e) => setFilters({ ...filters, showHidden: (e.target as HTMLInputElement).checked })} />
          {tr('Éléments masqués', 'Hidden items')}
        </label>
        <span class="toolbar-count">
          {early ? tr('Lecture du dossier…', 'Reading the folder…') : <>{formatNumber(shown.length)} {tr('éléments', 'items')}{' · '}{formatBytes(shownTotal)}</>}
        </span>
      </div>
      {error ? <Alert>{error}</Alert> : null}
      {visibleTicked.length > 0 ? (
        <div class="action-bar">
          <span>
            <strong>{tr(`${formatNumber(visibleTicked.length)} coché(s) ici`, `${formatNumber(visibleTicked.length)} selected here`)}</strong>
            {' · '}{formatBytes(tickedSize)}
          </span>
          <button type="button" class="secondary" onClick={() => removeItems(visibleTicked, 'trash')}>
            <Icon name="trash" /> {tr('Placer dans la Corbeille', `Move to ${platform.theTrash}`)}
          </button>
          <button type="button" class="danger" onClick={() => removeItems(visibleTicked, 'delete')}>
            {tr('Supprimer définitivement…', 'Delete permanently…')}
          </button>
          <button type="button" class="text-button" onClick={() => visibleTicked.forEach((e) => selection.remove(e.path))}>
            {tr('Décocher', 'Deselect')}
          </button>
        </div>
      ) : null}
      {listing && !listing.measured ? (
        <Alert kind="warning">
          {tr(
            'Ce dossier n’est pas couvert par la dernière analyse : la taille des sous-dossiers est inconnue.',
            'This folder is not covered by the last scan: subfolder sizes are unknown.',
          )}{' '}
          <button type="button" class="text-button" onClick={() => props.analyze(path)}>{tr('Analyser ce dossier', 'Scan this folder')}</button>
        </Alert>
      ) : null}
      {listing && listing.unreadable ? (
        <Alert kind="warning">
          {tr(`${formatNumber(listing.unreadable)} élément(s) illisible(s) dans ce dossier.`, `${formatNumber(listing.unreadable)} unreadable item(s) in this folder.`)}
        </Alert>
      ) : null}
      <div class="explorer-layout">
        <section class="panel explorer-main">
          {mapOn ? (
            <Treemap items={nodes} selected={focus} onSelect={(k) => setFocus(k)} onOpen={openKey} />
          ) : (
            <div class="file-table" role="table">
              <FileRows
                head={
                  <div class="file-row file-head" role="row">
                    <input
                      type="checkbox"
                      aria-label={tr('Tout sélectionner', 'Select all')}
                      title={tr('Tout sélectionner', 'Select all')}
                      checked={allTicked}
                      onChange={toggleAll}
                    />
                    {columns.map((c) => (c.sort ? header(c.sort, tr(c.fr, c.en)) : <span class="plain-head">{tr(c.fr, c.en)}</span>))}
                  </div>
                }
                rows={shown}
                focus={focus}
                focusIndex={focusIndex}
                maxSize={maxSize}
                actions={rowActions}
              >
                {loading && !listing ? <Waiting>{tr('Lecture du dossier…', 'Reading the folder…')}</Waiting> : null}
                {listing && shown.length === 0 ? (
                  <p class="muted empty-line">{tr('Aucun élément ne correspond aux filtres.', 'No item matches the filters.')}</p>
                ) : null}
              </FileRows>
            </div>
          )}
        </section>
        <aside class="panel explorer-side" aria-label={tr('Propriétés', 'Properties')}>
          {properties ? (
            <PropertiesPanel
              properties={properties}
              selected={has(properties.path)}
              onToggle={() => selection.toggle(properties)}
              onOpen={() => open(properties)}
              analyze={props.analyze}
              onRemove={(action) => removeItems(properties.risk?.level === 'protege' ? [] : [properties], action)}
              aiRequest={aiRequest}
            />
          ) : (
            <EmptyState icon={<Icon name="folderSearch" size={28} />}>
              {tr('Sélectionnez un élément pour afficher ses propriétés.', 'Select an item to see its properties.')}
            </EmptyState>
          )}
        </aside>
      </div>
      {menu ? <ContextMenu x={menu.x} y={menu.y} items={menuItems(menu.entry)} onClose={() => setMenu(null)} /> : null}
      {pending ? (
        <CleanupDialog items={pending.items} initialAction={pending.action} cleanup={cleanup} home={home} onClose={() => setPending(null)} />
      ) : null}
    </>
  );
}
