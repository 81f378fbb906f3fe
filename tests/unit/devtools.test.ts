import { afterEach, describe, expect, test } from 'vitest';
import type { Entry, GitEvent, GitProject, IdeProduct } from '../../src/api';
import { setLanguage } from '../../src/env';
import { actionDoneText, cargoProject, folderRows, ideTicks, overviewSize, rebuildableGroups } from '../../src/stores/devtools';
import type { OverviewFolder, Rebuildable } from '../../src/stores/overview';
import {
  cleanPlan, createGitProjects, lastCommitText, projectAge, shownProjects,
} from '../../src/stores/gitProjects';

const entry = (path: string, allocated: number | null = 10): Entry => ({
  name: path.split('/').pop() ?? path, path, kind: 'dir', allocated, logical: null, files: null, dirs: null, denied: 0,
  cloudOnly: false, hidden: false, extension: '', modifiedUnix: null, createdUnix: null,
  risk: { level: 'prudence', reason: '', cloud: false } as never, fingerprint: `fp:${path}`, symlinkTarget: null,
});

const now = 1_800_000_000;
const project = (name: string, o: Partial<GitProject> = {}): GitProject => ({
  ...entry(`/home/u/code/${name}`, 1000), lastCommitUnix: now - 200 * 86400, branch: 'main', hasRemote: true,
  dirty: 0, untracked: 0, unpushed: 0, stashes: 0, synced: true, warnings: [], rebuildable: [], rebuildableBytes: 0, ...o,
});

afterEach(() => setLanguage('fr'));

describe('last commit texts', () => {
  test.each([
    [null, 'Aucun commit', 'No commits'],
    [0, 'Aujourd’hui', 'Today'],
    [1, 'Il y a 1 jour', '1 day ago'],
    [45, 'Il y a 45 jours', '45 days ago'],
    [75, 'Il y a 3 mois', '3 months ago'],
    [729, 'Il y a 24 mois', '24 months ago'],
    [800, 'Il y a 2 ans', '2 years ago'],
  ])('age %s', (age, fr, en) => {
    setLanguage('fr');
    expect(lastCommitText(age)).toBe(fr);
    setLanguage('en');
    expect(lastCommitText(age)).toBe(en);
  });

  test('age is whole days, none without commits', () => {
    expect(projectAge({ lastCommitUnix: now - 86400 * 2 - 5 }, now)).toBe(2);
    expect(projectAge({ lastCommitUnix: null }, now)).toBeNull();
  });
});

describe('shown projects and clean modes', () => {
  const old = project('old', {
    rebuildable: [entry('/home/u/code/old/node_modules', 500)], rebuildableBytes: 500,
  });
  const local = project('local', {
    synced: false, warnings: ['No remote'], lastCommitUnix: now - 10 * 86400,
    rebuildable: [entry('/home/u/code/local/target', 300)], rebuildableBytes: 300,
  });
  const fresh = project('fresh', { lastCommitUnix: null, synced: false });

  test('the filter keeps projects without commits under every choice', () => {
    expect(shownProjects([old, local, fresh], 0, now).map((p) => p.name)).toEqual(['old', 'local', 'fresh']);
    expect(shownProjects([old, local, fresh], 180, now).map((p) => p.name)).toEqual(['old', 'fresh']);
    expect(shownProjects([old, local, fresh], 30, now).map((p) => p.name)).toEqual(['old', 'fresh']);
  });

  test('rebuildable mode hands over every counted project’s rebuildable folders', () => {
    const plan = cleanPlan([old, local], 'rebuildable');
    expect(plan.items).toEqual([
      { path: '/home/u/code/old/node_modules', fingerprint: 'fp:/home/u/code/old/node_modules' },
      { path: '/home/u/code/local/target', fingerprint: 'fp:/home/u/code/local/target' },
    ]);
    expect(plan.bytes).toBe(800);
    expect(plan.leftOut).toEqual([]);
    expect(cleanPlan([fresh], 'rebuildable').items).toEqual([]);
  });

  test('whole mode takes only synced projects and leaves the others out', () => {
    const plan = cleanPlan([old, local], 'whole');
    expect(plan.items).toEqual([{ path: old.path, fingerprint: old.fingerprint }]);
    expect(plan.bytes).toBe(1000);
    expect(plan.leftOut.map((p) => p.name)).toEqual(['local']);
  });
});

describe('git projects store', () => {
  function harness(native = true) {
    const calls: unknown[][] = [];
    let id = 10;
    const git = createGitProjects({
      native,
      browserOnlyText: () => 'browser only',
      nextJobId: () => ++id,
      startGitProjects: async (extra, scanId) => { calls.push(['start', extra, scanId]); },
      cancelGitProjects: async () => { calls.push(['cancel']); },
    });
    return { git, calls };
  }

  test('events of another scan are ignored; done ends the scan', async () => {
    const { git } = harness();
    await git.start();
    expect(git.store.get().progress).toEqual({ done: 0, total: 0, current: '' });
    git.onEvent({ kind: 'progress', scanId: 99, done: 1, total: 2, current: '/x' });
    expect(git.store.get().progress?.done).toBe(0);
    git.onEvent({ kind: 'progress', scanId: 11, done: 1, total: 2, current: '/x' });
    expect(git.store.get().progress).toEqual({ done: 1, total: 2, current: '/x' });
    const done: GitEvent = { kind: 'done', scanId: 11, projects: [project('a')], gitAvailable: false };
    git.onEvent(done);
    expect(git.store.get()).toMatchObject({ scanId: 0, progress: null, gitAvailable: false });
    expect(git.store.get().projects?.map((p) => p.name)).toEqual(['a']);
  });

  test('adding the same folder twice keeps one; cancel drops progress at once', async () => {
    const { git, calls } = harness();
    await git.addFolder('/data/src');
    await git.addFolder('/data/src');
    expect(git.store.get().extra).toEqual(['/data/src']);
    expect(calls[calls.length - 1]).toEqual(['start', ['/data/src'], 12]);
    git.cancel();
    expect(git.store.get().progress).toBeNull();
    git.onEvent({ kind: 'done', scanId: 12, projects: [], gitAvailable: true });
    expect(git.store.get().projects).toBeNull();
  });

  test('outside the window the error is the browser text', async () => {
    const { git, calls } = harness(false);
    await git.start();
    expect(git.store.get().error).toBe('browser only');
    expect(calls).toEqual([]);
  });
});

describe('developer tools screen rules', () => {
  const r = (ecosystem: string, bytes: number, path = `/p/${ecosystem}/${bytes}`): Rebuildable =>
    ({ project: 'p', path, kind: 'target', ecosystem, bytes, partial: false, modifiedUnix: 0 });

  test('rebuildable folders grouped by ecosystem, largest group first, report order kept inside', () => {
    const groups = rebuildableGroups([r('Node.js', 100), r('Rust', 300), r('Node.js', 250), r('Python', 50)]);
    expect(groups.map((g) => [g.ecosystem, g.bytes])).toEqual([['Node.js', 350], ['Rust', 300], ['Python', 50]]);
    expect(groups[0].folders.map((f) => f.bytes)).toEqual([100, 250]);
  });

  test('cargo clean runs in the folder that holds target', () => {
    expect(cargoProject('/home/u/code/app/target')).toBe('/home/u/code/app');
    expect(cargoProject('C:\\code\\app\\target')).toBe('C:\\code\\app');
  });

  test('the editors’ ticks are the recommended items that are not protected', () => {
    const item = (path: string, recommended: boolean, level = 'cache') =>
      ({ ...entry(path), risk: { level, reason: '', cloud: false }, itemKind: 'cache', version: '', status: 'old', recommended, note: '' });
    const products = [{ name: 'X', family: 'jetbrains', installedVersion: null, reclaimable: 0,
      items: [item('/a', true), item('/b', false), item('/c', true, 'protege')] }] as IdeProduct[];
    expect([...ideTicks(products)]).toEqual(['/a']);
  });

  test('known folders: largest first, unmeasured last with the scan text while the overview runs, partial and missing ones', () => {
    setLanguage('en');
    const f = (key: string, bytes: number | null, o: Partial<OverviewFolder> = {}): OverviewFolder =>
      ({ key, name: key, path: `/h/${key}`, bytes, exists: true, partial: false, risk: 'protege', note: '', ...o });
    const folders = [f('pending', null), f('small', 1024), f('gone', 0, { exists: false }), f('big', 3 * 1024 * 1024, { partial: true })];
    const rows = (pending: boolean) => folderRows(folders, pending).map((r) => [r.folder.key, r.size]);
    expect(rows(true)).toEqual([['big', '≥ 3 MiB'], ['small', '1 KiB'], ['pending', 'Scanning…'], ['gone', 'Missing']]);
    expect(rows(false)[2]).toEqual(['pending', '—']);
    expect(overviewSize(0, false, false)).toBe('0 bytes');
  });

  test('an action that frees nothing says done without a size', () => {
    setLanguage('en');
    expect(actionDoneText('pnpm store prune', { freedBytes: 0, output: '' })).toBe('pnpm store prune: done.');
    expect(actionDoneText('npm cache clean --force', { freedBytes: 2048, output: '' })).toMatch(/^npm cache clean --force: done, .+ freed\.$/);
  });
});
