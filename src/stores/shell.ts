// Which section and tab the shell shows. There is no address-based routing: the state lives here.
export type SectionId =
  | 'overview' | 'analysis' | 'search' | 'global' | 'duplicates' | 'free' | 'disks'
  | 'apps' | 'startup' | 'devtools' | 'history' | 'settings';
export type TabbedSection = 'analysis' | 'free' | 'history';
export type TabId = 'scan' | 'explorer' | 'large' | 'cloud' | 'archive' | 'journal' | 'restore';

export const sectionIds: SectionId[] = [
  'overview', 'analysis', 'search', 'global', 'duplicates', 'free', 'disks',
  'apps', 'startup', 'devtools', 'history', 'settings',
];

export const sectionTabIds: Record<TabbedSection, TabId[]> = {
  analysis: ['scan', 'explorer', 'large'],
  free: ['cloud', 'archive'],
  history: ['journal', 'restore'],
};

export const tabSection: Record<TabId, TabbedSection> = {
  scan: 'analysis', explorer: 'analysis', large: 'analysis',
  cloud: 'free', archive: 'free',
  journal: 'history', restore: 'history',
};

export interface ExplorerTarget {
  path: string;
  focus?: string;
}

export interface ShellState {
  section: SectionId;
  tabs: Record<TabbedSection, TabId>;
  drawerOpen: boolean;
  explorerTarget: ExplorerTarget | null;
  historyVersion: number;
}

export const initialShell: ShellState = {
  section: 'overview',
  tabs: { analysis: 'scan', free: 'cloud', history: 'journal' },
  drawerOpen: false,
  explorerTarget: null,
  historyVersion: 0,
};

export type ShellAction =
  | { type: 'go'; id: string }
  | { type: 'explore'; path: string; focus?: string }
  | { type: 'toggle-drawer' }
  | { type: 'close-drawer' }
  | { type: 'history-changed' };

const isTab = (id: string): id is TabId => Object.prototype.hasOwnProperty.call(tabSection, id);
const isSection = (id: string): id is SectionId => (sectionIds as string[]).includes(id);

export function shellReducer(s: ShellState, a: ShellAction): ShellState {
  switch (a.type) {
    case 'go': {
      if (a.id === 'cleanup') return s.drawerOpen ? s : { ...s, drawerOpen: true };
      if (isTab(a.id)) {
        const section = tabSection[a.id];
        return { ...s, drawerOpen: false, section, tabs: { ...s.tabs, [section]: a.id } };
      }
      if (isSection(a.id)) return { ...s, drawerOpen: false, section: a.id };
      return s;
    }
    case 'explore':
      return shellReducer({ ...s, explorerTarget: { path: a.path, focus: a.focus } }, { type: 'go', id: 'explorer' });
    case 'toggle-drawer':
      return { ...s, drawerOpen: !s.drawerOpen };
    case 'close-drawer':
      return s.drawerOpen ? { ...s, drawerOpen: false } : s;
    case 'history-changed':
      return { ...s, historyVersion: s.historyVersion + 1 };
  }
}

/** The tab shown for a section, or null for a section without tabs. */
export function currentTab(s: ShellState): TabId | null {
  return s.section in s.tabs ? s.tabs[s.section as TabbedSection] : null;
}
