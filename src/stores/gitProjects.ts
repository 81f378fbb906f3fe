// The Git project report: the scan job (created once by the shell, so the list survives a change of section) and
// the panel's rules that need no window: ages and their texts, which projects a filter shows, and what a clean
// mode hands to the cleanup panel.
import type { CleanupItem, GitEvent, GitProject } from '../api';
import { startJob } from '../jobs';
import { lang, tr } from '../env';
import { createStore } from '../store';

export interface GitProgress { done: number; total: number; current: string }

export interface GitProjectsState {
  projects: GitProject[] | null;
  progress: GitProgress | null;
  gitAvailable: boolean;
  error: string;
  extra: string[];
  scanId: number;
}

export const initialGitProjects: GitProjectsState = {
  projects: null, progress: null, gitAvailable: true, error: '', extra: [], scanId: 0,
};

export type GitProjectsAction =
  | { type: 'start'; id: number }
  | { type: 'start-failed'; id: number; error: string }
  | { type: 'browser-only'; error: string }
  | { type: 'cancel' }
  | { type: 'extra'; extra: string[] }
  | { type: 'event'; event: GitEvent };

export function gitProjectsReducer(s: GitProjectsState, a: GitProjectsAction): GitProjectsState {
  switch (a.type) {
    case 'start':
      return { ...s, scanId: a.id, error: '', progress: { done: 0, total: 0, current: '' } };
    case 'start-failed':
      return s.scanId === a.id ? { ...s, scanId: 0, progress: null, error: a.error } : s;
    case 'browser-only':
      return { ...s, error: a.error };
    case 'cancel':
      return { ...s, scanId: 0, progress: null };
    case 'extra':
      return { ...s, extra: a.extra };
    case 'event': {
      const e = a.event;
      if (!e || s.scanId === 0 || e.scanId !== s.scanId) return s;
      if (e.kind === 'progress') return { ...s, progress: { done: e.done, total: e.total, current: e.current } };
      return { ...s, scanId: 0, progress: null, projects: e.projects ?? [], gitAvailable: e.gitAvailable !== false };
    }
  }
}

export interface GitProjectsDeps {
  native: boolean;
  browserOnlyText: () => string;
  nextJobId: () => number;
  startGitProjects: (extra: string[], scanId: number) => Promise<unknown>;
  cancelGitProjects: () => Promise<unknown>;
}

export function createGitProjects(deps: GitProjectsDeps) {
  const store = createStore(gitProjectsReducer, initialGitProjects);

  async function start(extra: string[] = store.get().extra): Promise<void> {
    await startJob(deps, {
      browserOnly: (error) => store.dispatch({ type: 'browser-only', error }),
      started: (id) => store.dispatch({ type: 'start', id }),
      failed: (id, error) => store.dispatch({ type: 'start-failed', id, error }),
      run: (id) => deps.startGitProjects(extra, id),
    });
  }

  function cancel(): void {
    store.dispatch({ type: 'cancel' });
    void deps.cancelGitProjects().catch(() => {});
  }

  function addFolder(path: string): Promise<void> {
    const now = store.get().extra;
    const extra = now.includes(path) ? now : [...now, path];
    store.dispatch({ type: 'extra', extra });
    return start(extra);
  }

  return { store, start, cancel, addFolder, onEvent: (event: GitEvent) => store.dispatch({ type: 'event', event }) };
}

export type GitProjects = ReturnType<typeof createGitProjects>;

/** Whole days since the last commit; null for a project without commits. */
export function projectAge(p: Pick<GitProject, 'lastCommitUnix'>, nowSeconds: number): number | null {
  return p.lastCommitUnix === null ? null : Math.floor((nowSeconds - p.lastCommitUnix) / 86400);
}

/** "Aucun commit", "Aujourd’hui", "Il y a {d} jour{s}", "Il y a {m} mois", "Il y a {y} ans" and their English. */
export function lastCommitText(age: number | null): string {
  if (age === null) return tr('Aucun commit', 'No commits');
  if (age < 1) return tr('Aujourd’hui', 'Today');
  if (age < 60) return lang === 'en' ? `${age} day${age === 1 ? '' : 's'} ago` : `Il y a ${age} jour${age > 1 ? 's' : ''}`;
  if (age < 730) {
    const m = Math.round(age / 30);
    return tr(`Il y a ${m} mois`, `${m} months ago`);
  }
  const y = Math.floor(age / 365);
  return tr(`Il y a ${y} ans`, `${y} years ago`);
}

/** All projects for the filter 0; otherwise those without commits or inactive for at least `days`. */
export function shownProjects(projects: readonly GitProject[], days: number, nowSeconds: number): GitProject[] {
  if (days === 0) return [...projects];
  return projects.filter((p) => {
    const age = projectAge(p, nowSeconds);
    return age === null || age >= days;
  });
}

export type CleanMode = 'rebuildable' | 'whole';

export interface CleanPlan { items: CleanupItem[]; bytes: number; leftOut: GitProject[] }

/** What the cleaning panel gets for the ticked projects among the shown ones. */
export function cleanPlan(counted: readonly GitProject[], mode: CleanMode): CleanPlan {
  if (mode === 'rebuildable') {
    return {
      items: counted.flatMap((p) => p.rebuildable.map(({ path, fingerprint }) => ({ path, fingerprint }))),
      bytes: counted.reduce((s, p) => s + p.rebuildableBytes, 0),
      leftOut: [],
    };
  }
  const synced = counted.filter((p) => p.synced);
  return {
    items: synced.map(({ path, fingerprint }) => ({ path, fingerprint })),
    bytes: synced.reduce((s, p) => s + (p.allocated ?? 0), 0),
    leftOut: counted.filter((p) => !p.synced),
  };
}
