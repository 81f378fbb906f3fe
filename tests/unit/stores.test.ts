import { describe, expect, test, vi } from 'vitest';
import type { ScanSummary } from '../../src/api';
import { createSelection, selectionTotal } from '../../src/stores/selection';
import { createSettings } from '../../src/stores/settings';
import { currentTab, initialShell, shellReducer, type ShellAction, type ShellState } from '../../src/stores/shell';
import { createTreeScan, STALL_MS } from '../../src/stores/treeScan';
import { AUTO_KEY, createUpdater, LAST_CHECK_KEY, type UpdaterDeps } from '../../src/stores/updater';

const HOUR = 3_600_000;
const flush = () => new Promise((r) => setTimeout(r, 0));

function memoryStorage(init: Record<string, string> = {}) {
  const data = new Map(Object.entries(init));
  return { get: (k: string) => data.get(k) ?? null, set: (k: string, v: string) => void data.set(k, v), data };
}

function updaterWith(over: Partial<UpdaterDeps> = {}) {
  const deps: UpdaterDeps = {
    native: true,
    managed: false,
    storage: memoryStorage(),
    now: () => 100 * HOUR,
    appVersion: vi.fn(async () => '0.9.0'),
    check: vi.fn(async () => null),
    install: vi.fn(async () => {}),
    relaunch: vi.fn(async () => {}),
    ...over,
  };
  return { deps, u: createUpdater(deps) };
}

describe('updater store', () => {
  test.each([
    [undefined, 1],
    [String(100 * HOUR - 23 * HOUR), 0],
    [String(100 * HOUR - 25 * HOUR), 1],
  ])('at start with last check %s: %i silent check(s)', async (last, checks) => {
    const { deps, u } = updaterWith({ storage: memoryStorage(last ? { [LAST_CHECK_KEY]: last } : {}) });
    u.start();
    await flush();
    expect(deps.check).toHaveBeenCalledTimes(checks);
    expect(u.store.get().version).toBe('0.9.0');
  });

  test('only "off" turns the automatic check off; setAuto stores the choice', async () => {
    for (const [stored, auto] of [['off', false], ['on', true], ['garbage', true]] as const) {
      const { deps, u } = updaterWith({ storage: memoryStorage({ [AUTO_KEY]: stored }) });
      expect(u.store.get().auto).toBe(auto);
      u.start();
      await flush();
      expect(deps.check).toHaveBeenCalledTimes(auto ? 1 : 0);
    }
    const storage = memoryStorage();
    const { u } = updaterWith({ storage });
    u.setAuto(false);
    expect([storage.data.get(AUTO_KEY), u.store.get().auto]).toEqual(['off', false]);
  });

  test('a silent failure returns to idle without storing a check time; a manual one shows the error', async () => {
    const storage = memoryStorage();
    const { u } = updaterWith({ storage, check: vi.fn(async () => Promise.reject('Flux injoignable')) });
    await u.checkNow(true);
    expect([u.store.get().status, u.store.get().error, storage.data.has(LAST_CHECK_KEY)]).toEqual(['idle', '', false]);
    await u.checkNow(false);
    expect([u.store.get().status, u.store.get().error]).toEqual(['error', 'Flux injoignable']);
  });

  test('found update: dismiss, a new check clears dismissed; install counts progress then ready', async () => {
    const storage = memoryStorage();
    let report: ((p: { downloaded: number; total?: number | null }) => void) | null = null;
    let finish: () => void = () => {};
    const { deps, u } = updaterWith({
      storage,
      check: vi.fn(async () => ({ version: '0.9.1', body: 'notes' })),
      install: vi.fn((onProgress) => {
        report = onProgress;
        return new Promise<void>((ok) => (finish = ok));
      }),
    });
    u.start();
    await flush();
    expect(u.store.get().status).toBe('available');
    expect(u.store.get().update).toMatchObject({ version: '0.9.1', currentVersion: '0.9.0', body: 'notes' });
    expect(storage.data.get(LAST_CHECK_KEY)).toBe(String(100 * HOUR));
    u.dismiss();
    expect(u.store.get().dismissed).toBe(true);
    await u.checkNow(false);
    expect(u.store.get().dismissed).toBe(false);

    const installing = u.install();
    expect(u.store.get().status).toBe('downloading');
    void u.install(); // a second click while downloading starts nothing
    expect(deps.install).toHaveBeenCalledTimes(1);
    report!({ downloaded: 300, total: null });
    expect(u.store.get().progress).toEqual({ done: 300, total: null });
    report!({ downloaded: 600, total: 1200 });
    expect(u.store.get().progress).toEqual({ done: 600, total: 1200 });
    finish();
    await installing;
    expect(u.store.get().status).toBe('ready');
    await u.checkNow(false); // nothing leaves "ready" but a restart
    expect(u.store.get().status).toBe('ready');
    await u.restart();
    expect(deps.relaunch).toHaveBeenCalled();
  });

  test('a failed install keeps the handle so it can be retried', async () => {
    let attempts = 0;
    const { u } = updaterWith({
      check: vi.fn(async () => ({ version: '0.9.1' })),
      install: vi.fn(async () => {
        attempts += 1;
        if (attempts === 1) throw 'Signature invalide';
      }),
    });
    await u.checkNow(false);
    await u.install();
    expect([u.store.get().status, u.store.get().error]).toEqual(['error', 'Signature invalide']);
    await u.install();
    expect(u.store.get().status).toBe('ready');
  });

  test('managed installations and plain browsers never check', async () => {
    const managed = updaterWith({ managed: true });
    managed.u.start();
    await managed.u.checkNow(false);
    await flush();
    expect(managed.deps.check).not.toHaveBeenCalled();
    expect(managed.u.store.get().status).toBe('managed');

    const browser = updaterWith({ native: false });
    browser.u.start();
    await browser.u.checkNow(false);
    expect(browser.deps.check).not.toHaveBeenCalled();
    expect(browser.deps.appVersion).not.toHaveBeenCalled();
  });
});

describe('settings store', () => {
  test('exclusions are saved, de-duplicated and sorted; onChange runs; failures show', async () => {
    const onChange = vi.fn();
    const setExclusions = vi.fn(async () => null);
    const s = createSettings({
      native: true,
      getSettings: async () => ({ exclusions: ['/b'] }),
      setExclusions,
      onChange,
    });
    s.start();
    await flush();
    expect(s.store.get().settings?.exclusions).toEqual(['/b']);
    await s.setExclusions(['/b', '/a', '/b']);
    expect(setExclusions).toHaveBeenCalledWith(['/b', '/a', '/b']);
    expect(s.store.get().settings?.exclusions).toEqual(['/a', '/b']);
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(s.isExcluded('/a/deep/file')).toBe(true);
    expect(s.isExcluded('/ab')).toBe(false);
    setExclusions.mockImplementationOnce(async () => Promise.reject('Écriture refusée'));
    await s.setExclusions([]);
    expect(s.store.get().error).toBe('Écriture refusée');
    expect(s.store.get().settings?.exclusions).toEqual(['/a', '/b']);
  });

  test('a failed read shows the error', async () => {
    const s = createSettings({ native: true, getSettings: async () => Promise.reject('illisible'), setExclusions: vi.fn(), onChange: vi.fn() });
    s.start();
    await flush();
    expect(s.store.get()).toEqual({ settings: null, error: 'illisible' });
  });
});

const summary = (root: string): ScanSummary => ({
  root,
  stats: { allocated: 1, logical: 1, files: 1, dirs: 0, denied: 0, cloudOnly: 0 },
  extensions: [],
  finishedUnix: 1,
  durationMs: 1,
});

describe('tree scan store', () => {
  function tree(over: Record<string, unknown> = {}) {
    let clock = 1000;
    let id = 10;
    const deps = {
      native: true,
      browserOnlyText: () => 'navigateur',
      nextJobId: () => ++id,
      now: () => clock,
      treeSummary: vi.fn(async () => summary('/restored')),
      startTreeScan: vi.fn(async () => null),
      cancelTreeScan: vi.fn(async () => null),
      ...over,
    };
    return { t: createTreeScan(deps), deps, tick: (ms: number) => (clock += ms) };
  }

  test('events of a cancelled scan are ignored after a restart', async () => {
    const { t, deps } = tree();
    await t.start('/a');
    const first = t.store.get().currentId;
    t.cancel();
    expect(deps.cancelTreeScan).toHaveBeenCalled();
    expect(t.store.get().root).toBeNull();
    await t.start('/a');
    const second = t.store.get().currentId;
    expect(second).toBe(first + 1);
    t.onEvent({ scanId: first, kind: 'done', summary: summary('/old') });
    t.onEvent({ scanId: first, kind: 'progress', progress: { files: 9, allocated: 9, current: '/x' } });
    expect(t.store.get()).toMatchObject({ root: '/a', summary: null, progress: { files: 0, current: '/a' } });
    t.onEvent({ scanId: second, kind: 'done', summary: summary('/a') });
    expect(t.store.get()).toMatchObject({ root: null, currentId: 0, version: 1, summary: { root: '/a' } });
  });

  test('stalled only after more than 8 s without a new file count', async () => {
    const { t, tick } = tree();
    await t.start('/a');
    const id = t.store.get().currentId;
    const progress = (files: number) => t.onEvent({ scanId: id, kind: 'progress', progress: { files, allocated: 0, current: '/a' } });
    progress(5);
    tick(STALL_MS);
    progress(5);
    expect(t.store.get().stalled).toBe(false);
    tick(1);
    progress(5);
    expect(t.store.get().stalled).toBe(true);
    progress(6);
    expect(t.store.get().stalled).toBe(false);
    t.onEvent({ scanId: id, kind: 'error', message: 'Accès refusé' });
    expect(t.store.get()).toMatchObject({ error: 'Accès refusé', root: null, stalled: false });
  });

  test('a refused start clears the job and keeps the text; outside the window nothing starts', async () => {
    const { t } = tree({ startTreeScan: vi.fn(async () => Promise.reject('Dossier introuvable')) });
    await t.start('/nope');
    expect(t.store.get()).toMatchObject({ currentId: 0, root: null, error: 'Dossier introuvable' });
    const browser = tree({ native: false });
    await browser.t.start('/a');
    expect(browser.deps.startTreeScan).not.toHaveBeenCalled();
    expect(browser.t.store.get().error).toBe('navigateur');
  });

  test('a restored index is taken only while no scan runs; refresh raises the version at once', async () => {
    const { t } = tree();
    t.onRestored(summary('/r1'));
    expect(t.store.get()).toMatchObject({ version: 1, summary: { root: '/r1' } });
    await t.start('/a');
    t.onRestored(summary('/r2'));
    expect(t.store.get().summary?.root).toBe('/r1');
    t.refresh();
    expect(t.store.get().version).toBe(2);
    await flush();
    expect(t.store.get().summary?.root).toBe('/restored');
  });
});

describe('shell navigation', () => {
  const run = (...actions: ShellAction[]) => actions.reduce<ShellState>(shellReducer, initialShell);
  const go = (id: string): ShellAction => ({ type: 'go', id });

  test('tabs are remembered per section and "explorer" shows the analysis section', () => {
    const s = run({ type: 'toggle-drawer' }, go('explorer'));
    expect([s.section, currentTab(s), s.drawerOpen]).toEqual(['analysis', 'explorer', false]);
    const later = shellReducer(shellReducer(s, go('settings')), go('analysis'));
    expect([later.section, currentTab(later)]).toEqual(['analysis', 'explorer']);
    expect(currentTab(run(go('history')))).toBe('journal');
    expect(currentTab(run(go('settings')))).toBeNull();
  });

  test('"cleanup" opens the drawer and keeps the section; unknown ids change nothing', () => {
    const s = run(go('search'), go('cleanup'));
    expect([s.section, s.drawerOpen]).toEqual(['search', true]);
    expect(shellReducer(s, go('nowhere'))).toBe(s);
  });

  test('explore sets the target and goes to the explorer; history changes count up', () => {
    const s = run({ type: 'explore', path: '/home/ana', focus: '/home/ana/x' }, { type: 'history-changed' }, { type: 'history-changed' });
    expect(s.explorerTarget).toEqual({ path: '/home/ana', focus: '/home/ana/x' });
    expect([s.section, currentTab(s), s.historyVersion]).toEqual(['analysis', 'explorer', 2]);
  });

  test('the selection prunes cleaned paths', () => {
    const sel = createSelection();
    sel.store.dispatch({ type: 'remove-paths', paths: ['/x'] });
    expect(sel.store.get().items).toEqual([]);
    expect(selectionTotal({ items: [{ path: '/a', allocated: 3 }, { path: '/b', allocated: 4 }] })).toBe(7);
  });
});
