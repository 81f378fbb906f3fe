import type { ComponentChildren } from 'preact';
import { useEffect, useMemo, useReducer, useRef, useState } from 'preact/hooks';
import { api } from './api';
import { inNativeWindow, invoke } from './bridge';
import { Heading, prefersReducedMotion, SectionTabsContext, LogoLoader } from './components';
import { browserOnlyText, isDevProfile, platform, tr } from './env';
import { formatBytes } from './format';
import * as framework from './framework';
import { Icon } from './icons';
import { nextJobId } from './jobs';
import { AppsView } from './screens/apps';
import { ArchiveView } from './screens/archive';
import { SelectionDrawer } from './screens/cleanupDrawer';
import { CloudSpaceView } from './screens/cloud';
import { DevToolsView } from './screens/devtools';
import { HistoryLogView, RestoreView } from './screens/history';
import { DisksView } from './screens/disks';
import { DuplicatesView } from './screens/duplicates';
import { GlobalCleanupView } from './screens/global';
import { ExplorerView } from './screens/explorer';
import { LargeFilesView } from './screens/large';
import { ScanView } from './screens/scan';
import { SearchView } from './screens/search';
import { SettingsView } from './screens/settings';
import { DashboardView } from './screens/dashboard';
import { StartupView } from './screens/startup';
import { UpdateBanner, UpdateButton } from './screens/updater';
import { SplashSequence, splashTimings, type SplashPhase } from './splash';
import { safeStorage, useStore } from './store';
import { createArchive } from './stores/archive';
import { createCleanup, donePaths } from './stores/cleanup';
import { createCloudSpace } from './stores/cloudSpace';
import { createDuplicates } from './stores/duplicates';
import { createGitProjects } from './stores/gitProjects';
import { createGlobalScan } from './stores/globalScan';
import { createSelection, selectionTotal } from './stores/selection';
import { createSettings } from './stores/settings';
import {
  currentTab, initialShell, sectionTabIds, shellReducer, type SectionId, type TabbedSection, type TabId,
} from './stores/shell';
import { createTreeScan } from './stores/treeScan';
import { createUpdater } from './stores/updater';
import { createOverview } from './stores/overview';
import { createWatch } from './stores/watch';
import { useEvent } from './useEvent';
import wordmarkUrl from './assets/wordmark.svg';

export const APP_VERSION = '0.9.0';

interface NavSection { id: SectionId; label: string; icon: string; shown: boolean }

export function navSections(): NavSection[] {
  return [
    { id: 'overview', label: tr('Tableau de bord', 'Dashboard'), icon: 'layers', shown: true },
    { id: 'analysis', label: tr('Analyse', 'Analysis'), icon: 'folderSearch', shown: true },
    { id: 'search', label: tr('Recherche', 'Search'), icon: 'search', shown: true },
    { id: 'global', label: tr('Nettoyage global', 'Global cleanup'), icon: 'sparkles', shown: true },
    { id: 'duplicates', label: tr('Doublons', 'Duplicates'), icon: 'copies', shown: true },
    { id: 'free', label: tr('Libérer de l’espace', 'Free up space'), icon: 'cloudDown', shown: true },
    { id: 'disks', label: tr('Disques et volumes', 'Disks and volumes'), icon: 'hardDrive', shown: true },
    { id: 'apps', label: tr('Applications', 'Applications'), icon: 'appWindow', shown: platform.apps },
    { id: 'startup', label: tr('Démarrage', 'Startup'), icon: 'rocket', shown: true },
    { id: 'devtools', label: tr('Outils développeurs', 'Developer tools'), icon: 'wrench', shown: isDevProfile() },
    { id: 'history', label: tr('Historique', 'History'), icon: 'history', shown: true },
    { id: 'settings', label: tr('Paramètres', 'Settings'), icon: 'gear', shown: true },
  ].filter((s) => s.shown) as NavSection[];
}

export function tabLabel(id: TabId): string {
  switch (id) {
    case 'scan': return tr('Mesurer', 'Measure');
    case 'explorer': return tr('Explorateur', 'Explorer');
    case 'large': return tr('Fichiers volumineux', 'Large files');
    case 'cloud': return tr('Cloud', 'Cloud');
    case 'archive': return tr('Archiver', 'Archive');
    case 'journal': return tr('Journal', 'Log');
    case 'restore': return tr('Restaurer', 'Restore');
  }
}

function SectionTabs({ section, current, go }: { section: TabbedSection; current: TabId; go: (id: string) => void }) {
  return (
    <div class="tabs section-tabs" role="tablist">
      {sectionTabIds[section].map((id) => (
        <button type="button" role="tab" aria-selected={id === current} class={id === current ? 'selected' : undefined} onClick={() => go(id)}>
          {tabLabel(id)}
        </button>
      ))}
    </div>
  );
}

export function SplashScreen({ ready, onOut, onDone }: { ready: boolean; onOut: () => void; onDone: () => void }) {
  const [phase, setPhase] = useState<SplashPhase>('mark');
  const [waiting, setWaiting] = useState(false);
  const callbacks = useRef({ onOut, onDone });
  callbacks.current = { onOut, onDone };
  const sequence = useRef<SplashSequence | null>(null);
  useEffect(() => {
    const seq = new SplashSequence(splashTimings(prefersReducedMotion()), {
      onPhase: (p, w) => {
        setPhase(p);
        setWaiting(w);
      },
      onOut: () => callbacks.current.onOut(),
      onDone: () => callbacks.current.onDone(),
    });
    sequence.current = seq;
    seq.start();
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => {
        if (inNativeWindow()) api.appReady().catch(() => {});
      });
    });
    return () => {
      cancelAnimationFrame(frame);
      seq.dispose();
    };
  }, []);
  useEffect(() => sequence.current?.setReady(ready), [ready]);
  const cls = ['splash', phase === 'mark' ? '' : phase, waiting ? 'wait' : ''].filter(Boolean).join(' ');
  return (
    <div class={cls} role="status" aria-label="Zembrol">
      <div class="splash-logo">
        <img class="splash-name" src={wordmarkUrl} alt="" />
        <LogoLoader size={115} intro />
      </div>
    </div>
  );
}

export function AppRoot({ boot }: { boot: Promise<unknown> }) {
  const [booted, setBooted] = useState(false);
  const [mounted, setMounted] = useState(false);
  const [splash, setSplash] = useState(true);
  useEffect(() => {
    boot.then(() => setBooted(true), () => setBooted(true));
  }, [boot]);
  return (
    <>
      {mounted ? <AppShell /> : null}
      {splash ? <SplashScreen ready={booted} onOut={() => setMounted(true)} onDone={() => setSplash(false)} /> : null}
    </>
  );
}

export function AppShell() {
  const native = inNativeWindow();
  const [state, dispatch] = useReducer(shellReducer, initialShell);
  const [home, setHome] = useState('');

  const stores = useMemo(() => {
    const tree = createTreeScan({
      native,
      browserOnlyText,
      nextJobId: () => nextJobId(),
      now: () => Date.now(),
      treeSummary: api.treeSummary,
      startTreeScan: api.startTreeScan,
      cancelTreeScan: api.cancelTreeScan,
    });
    const selection = createSelection();
    const settings = createSettings({
      native,
      getSettings: api.getSettings,
      setExclusions: api.setExclusions,
      onChange: tree.refresh,
    });
    const updater = createUpdater({
      native,
      managed: platform.managed,
      storage: safeStorage,
      now: () => Date.now(),
      appVersion: framework.appVersion,
      check: framework.updaterCheck,
      install: framework.updaterInstall,
      relaunch: framework.relaunch,
    });
    const duplicates = createDuplicates({
      native,
      browserOnlyText,
      nextJobId: () => nextJobId(),
      firstPhase: () => tr('Recherche des fichiers', 'Finding files'),
      startDuplicates: api.startDuplicates,
      cancelDuplicates: api.cancelDuplicates,
    });
    const global = createGlobalScan({
      native,
      browserOnlyText,
      nextJobId: () => nextJobId(),
      startGlobalScan: api.startGlobalScan,
      cancelGlobalScan: api.cancelGlobalScan,
    });
    const cleanup = createCleanup({
      native,
      browserOnlyText,
      nextJobId: () => nextJobId(),
      simulateCleanup: api.simulateCleanup,
      startCleanup: api.startCleanup,
      cancelCleanup: api.cancelCleanup,
      // What a finished cleanup changes: its done items leave the lists, the tree and the journal reload.
      onReport: (report) => {
        selection.removeMany(donePaths(report));
        duplicates.forget(donePaths(report));
        global.forget(donePaths(report));
        tree.refresh();
        dispatch({ type: 'history-changed' });
      },
    });
    const cloud = createCloudSpace({
      native,
      browserOnlyText,
      nextJobId: () => nextJobId(),
      startCloudScan: api.startCloudScan,
      startCloudFree: api.startCloudFree,
      cancelCloud: api.cancelCloud,
    });
    const archive = createArchive({
      native,
      browserOnlyText,
      nextJobId: () => nextJobId(),
      startArchive: api.startArchive,
      cancelArchive: api.cancelArchive,
    });
    const git = createGitProjects({
      native,
      browserOnlyText,
      nextJobId: () => nextJobId(),
      startGitProjects: api.startGitProjects,
      cancelGitProjects: api.cancelGitProjects,
    });
    const watch = createWatch({
      native,
      browserOnlyText,
      watchStatus: api.watchStatus,
      watchCheck: api.watchCheck,
      setWatch: api.setWatch,
    });
    const overview = createOverview({
      native,
      browserOnlyText,
      nextJobId: () => nextJobId(),
      startOverviewScan: (scanId, deferHeavy) => invoke('start_overview_scan', { scanId, deferHeavy }),
      cancelOverviewScan: () => invoke('cancel_overview_scan'),
    });
    return { tree, selection, settings, updater, cleanup, duplicates, cloud, global, archive, git, watch, overview };
  }, []);
  const { tree, selection, settings, updater, cleanup, duplicates, cloud, global, archive, git, watch, overview } = stores;

  const treeState = useStore(tree.store);
  const selectionState = useStore(selection.store);

  useEffect(() => {
    tree.init();
    settings.start();
    updater.start();
    void watch.load();
    if (native) {
      framework.homeDir().then(
        (h) => typeof h === 'string' && setHome(h.length > 1 ? h.replace(/\/$/, '') : h),
        () => {},
      );
    }
  }, []);

  useEffect(() => {
    if (treeState.version !== 0) dispatch({ type: 'history-changed' });
  }, [treeState.version]);

  const go = (id: string) => dispatch({ type: 'go', id });
  const explore = (path: string, focus?: string) => dispatch({ type: 'explore', path, focus });
  const analyze = (path: string) => {
    void tree.start(path);
    go('scan');
  };
  const afterDiskChange = () => {
    tree.refresh();
    dispatch({ type: 'history-changed' });
  };

  useEvent('tree-scan', tree.onEvent);
  useEvent('cleanup', cleanup.onEvent);
  useEvent('duplicates', duplicates.onEvent);
  useEvent('cloud-space', cloud.onSpace);
  useEvent('cloud-free', cloud.onFree);
  useEvent('global-scan', global.onEvent);
  useEvent('archive', archive.onEvent);
  useEvent('git-projects', git.onEvent);
  useEvent('watch', watch.onEvent);
  const overviewListening = useEvent('overview', overview.onEvent);
  useEffect(() => {
    // The first overview waits for a visible window (a start in the background shows it later).
    if (overviewListening || !native) overview.first(!native || document.visibilityState !== 'hidden');
  }, [overviewListening]);
  useEvent('window-shown', () => overview.first(true));
  useEvent('index-restored', tree.onRestored);
  useEvent('check-updates', () => void updater.checkNow(false));
  useEvent('watch-open', () => {
    go('overview');
    setTimeout(() => document.getElementById('watch')?.scrollIntoView({ behavior: 'smooth', block: 'start' }), 100);
  });
  useEvent('trash-open', () => {
    go('overview');
    setTimeout(() => window.dispatchEvent(new Event('zembrol-empty-trash')), 150);
  });
  useEvent('history-changed', () => {
    tree.refresh();
    dispatch({ type: 'history-changed' });
  });

  const sections = navSections();
  const section = sections.find((s) => s.id === state.section) ?? sections[0];
  const tab = currentTab(state);
  const tabBar = tab ? <SectionTabs section={state.section as TabbedSection} current={tab} go={go} /> : null;

  let screen: ComponentChildren;
  if (state.section === 'settings') {
    screen = <SettingsView settings={settings} home={home} updater={updater} watch={watch} />;
  } else if (state.section === 'analysis' && tab === 'scan') {
    screen = <ScanView tree={tree} home={home} explore={explore} />;
  } else if (state.section === 'analysis' && tab === 'explorer') {
    screen = (
      <ExplorerView
        tree={tree} home={home} target={state.explorerTarget} selection={selection}
        analyze={analyze} cleanup={cleanup} settings={settings}
      />
    );
  } else if (state.section === 'analysis' && tab === 'large') {
    screen = <LargeFilesView tree={tree} home={home} selection={selection} explore={explore} goScan={() => go('scan')} cleanup={cleanup} />;
  } else if (state.section === 'search') {
    screen = <SearchView cleanup={cleanup} home={home} explore={explore} />;
  } else if (state.section === 'global') {
    screen = <GlobalCleanupView global={global} cleanup={cleanup} home={home} />;
  } else if (state.section === 'duplicates') {
    screen = <DuplicatesView duplicates={duplicates} tree={tree} cleanup={cleanup} home={home} />;
  } else if (state.section === 'free' && tab === 'archive') {
    screen = <ArchiveView archive={archive} selection={selection} cleanup={cleanup} home={home} />;
  } else if (state.section === 'history' && tab === 'journal') {
    screen = <HistoryLogView home={home} version={state.historyVersion} />;
  } else if (state.section === 'history' && tab === 'restore') {
    screen = <RestoreView home={home} version={state.historyVersion} onRestored={afterDiskChange} />;
  } else if (state.section === 'disks') {
    screen = <DisksView home={home} explore={explore} />;
  } else if (state.section === 'free' && tab === 'cloud') {
    screen = <CloudSpaceView cloud={cloud} home={home} onFreed={afterDiskChange} />;
  } else if (state.section === 'apps') {
    screen = <AppsView cleanup={cleanup} home={home} />;
  } else if (state.section === 'startup') {
    screen = <StartupView />;
  } else if (state.section === 'devtools') {
    screen = <DevToolsView overview={overview} cleanup={cleanup} home={home} git={git} archive={archive} goArchive={() => go('archive')} />;
  } else if (state.section === 'overview') {
    screen = (
      <DashboardView
        overview={overview} tree={tree} watch={watch} cleanup={cleanup} home={home} go={go} explore={explore}
        goSettings={() => {
          go('settings');
          setTimeout(() => document.getElementById('watch-settings')?.scrollIntoView({ behavior: 'smooth', block: 'start' }), 100);
        }}
      />
    );
  } else {
    // Screens not built yet still show their heading, and the tab bar of their section.
    screen = <Heading title={tab ? tabLabel(tab) : section.label} />;
  }

  const count = selectionState.items.length;
  const openSite = () => api.openSite('contact.html', 'beta').catch(() => {});

  return (
    <div class="shell">
      <aside class="sidebar">
        <div class="brand">
          <img class="brand-wordmark" src={wordmarkUrl} alt="Zembrol" />
          <div>{tr('Maintenance du stockage', 'Storage maintenance')}</div>
        </div>
        <div class="side-caption">{tr('ESPACE DE TRAVAIL', 'WORKSPACE')}</div>
        <nav class="nav">
          {sections.map((s) => (
            <button
              type="button"
              class={s.id === state.section ? 'nav-button selected' : 'nav-button'}
              aria-current={s.id === state.section ? 'page' : undefined}
              title={s.label}
              data-section={s.id}
              onClick={() => go(s.id)}
            >
              <Icon name={s.icon} size={18} />
              <span class="nav-label">{s.label}</span>
            </button>
          ))}
        </nav>
        <div class="sidebar-bottom">
          <div class="guard">
            <Icon name="shield" size={18} />
            <div>
              <strong>{tr('Suppressions contrôlées', 'Controlled deletions')}</strong>
              <small>{tr('Simulation et confirmation obligatoires', 'Dry run and confirmation required')}</small>
            </div>
          </div>
          <button type="button" class="feedback-link" onClick={openSite} title={tr('Donner mon avis sur la beta', 'Give feedback on the beta')}>
            <Icon name="speech" />
            <span>{tr('Donner mon avis sur la beta', 'Give feedback on the beta')}</span>
          </button>
          <UpdateButton updater={updater} fallbackVersion={APP_VERSION} />
        </div>
      </aside>
      <div class="main">
        <header class="topbar">
          <div class="breadcrumbs">
            <span>Zembrol</span>
            <span class="sep">/</span>
            <span>{section.label}</span>
            {tab ? <><span class="sep">/</span><span>{tabLabel(tab)}</span></> : null}
          </div>
          <div class="top-actions">
            {treeState.root !== null ? (
              <button type="button" class="status-pill" onClick={() => go('scan')}>
                <Icon name="arrows" class="spin" /> {tr('Analyse en cours', 'Scanning')}
              </button>
            ) : (
              <span class="status"><span class="dot" />{` LOCAL · ${platform.name.toUpperCase()}`}</span>
            )}
            <button
              type="button"
              class={state.drawerOpen ? 'refresh active' : 'refresh'}
              aria-expanded={state.drawerOpen}
              onClick={() => dispatch({ type: 'toggle-drawer' })}
            >
              <Icon name="checklist" /> {tr('Sélection', 'Selection')}{' · '}{count}
              {count > 0 ? ` · ${formatBytes(selectionTotal(selectionState))}` : ''}
            </button>
          </div>
        </header>
        <main class="content">
          <UpdateBanner updater={updater} />
          <SectionTabsContext.Provider value={tabBar}>
            <div class="screen" data-screen={tab ?? state.section}>{screen}</div>
          </SectionTabsContext.Provider>
          <footer class="footer">
            <Icon name="shield" />
            <span>
              {tr(
                'Traitement local · rien n’est transmis sans votre accord · aucune suppression sans simulation ni confirmation',
                'Processed locally · nothing is sent without your consent · no deletion without a dry run and confirmation',
              )}
            </span>
            <span class="footer-version">{`Zembrol v${APP_VERSION}`}</span>
          </footer>
        </main>
      </div>
      {state.drawerOpen ? (
        <div class="drawer-backdrop" onMouseDown={(e) => e.target === e.currentTarget && dispatch({ type: 'close-drawer' })}>
          <div class="drawer" role="dialog" aria-label={tr('Sélection', 'Selection')}>
            <button
              type="button"
              class="icon-btn drawer-close"
              title={tr('Fermer', 'Close')}
              aria-label={tr('Fermer', 'Close')}
              onClick={() => dispatch({ type: 'close-drawer' })}
            >
              <Icon name="x" />
            </button>
            <SelectionDrawer selection={selection} cleanup={cleanup} home={home} goExplorer={() => go('explorer')} />
          </div>
        </div>
      ) : null}
    </div>
  );
}
