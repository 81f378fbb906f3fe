import { afterEach, describe, expect, test, vi } from 'vitest';
import { setLanguage } from '../../src/env';
import { countText, newRule } from '../../src/screens/global';
import {
  categoriesFor, configFor, createGlobalScan, figures, headState, headToggle, page, progressValue, summaries,
  tickedItems, type Candidate, type Category, type GlobalConfig, type GlobalEvent, type GlobalScanDeps,
} from '../../src/stores/globalScan';
import { splitList } from '../../src/stores/search';

afterEach(() => setLanguage('fr', ''));

const level = (l: string) => ({ level: l, reason: l, cloud: false });
function cand(path: string, allocated: number | null, over: Partial<Candidate> = {}): Candidate {
  return {
    name: path.split('/').pop()!, path, kind: 'dir', allocated, logical: null, files: null, dirs: null, denied: 0,
    cloudOnly: false, hidden: false, extension: '', modifiedUnix: 0, createdUnix: null, risk: level('cache') as Candidate['risk'],
    fingerprint: `fp:${path}`, symlinkTarget: null, category: 'user_caches', note: null, recommended: true, ...over,
  };
}

function scanner(over: Partial<GlobalScanDeps> = {}) {
  let id = 500;
  const deps: GlobalScanDeps = {
    native: true,
    browserOnlyText: () => 'navigateur',
    nextJobId: () => ++id,
    startGlobalScan: vi.fn(async () => null),
    cancelGlobalScan: vi.fn(async () => null),
    ...over,
  };
  return { deps, g: createGlobalScan(deps) };
}

const config: GlobalConfig = {
  categories: ['dev_caches', 'user_caches', 'build_artifacts', 'installers'], downloadAgeDays: 90, logAgeDays: 30,
  archiveMinMib: 100, nodeModulesAgeDays: 180, customRules: [],
};
const started = (scanId: number, categories: string[]): GlobalEvent => ({ scanId, kind: 'started', categories });
const category = (scanId: number, id: string, candidates: Candidate[], truncated = false): GlobalEvent => ({
  scanId, kind: 'category', id, candidates, truncated, totalBytes: candidates.reduce((t, c) => t + (c.allocated ?? 0), 0),
});

describe('global scan store', () => {
  test('follows only the current search: events of an older or unknown id change nothing', async () => {
    const { g, deps } = scanner();
    await g.start(config);
    await g.start(config);
    expect(deps.startGlobalScan).toHaveBeenLastCalledWith(config, 502);
    const before = g.store.get();
    g.onEvent(started(501, ['user_caches']));
    g.onEvent(category(501, 'user_caches', [cand('/old', 5)]));
    g.onEvent({ scanId: 501, kind: 'done' });
    expect(g.store.get()).toBe(before);

    g.onEvent(started(502, ['user_caches', 'installers']));
    g.onEvent(category(502, 'user_caches', [cand('/a', 10)]));
    expect(g.store.get()).toMatchObject({ order: ['user_caches', 'installers'], scanning: true });
    g.onEvent({ scanId: 502, kind: 'done' });
    expect(g.store.get()).toMatchObject({ scanning: false, currentId: 0 });
    // After the end nothing more is taken, even with the same id.
    g.onEvent(category(502, 'installers', [cand('/late', 1)]));
    expect(g.store.get().results.installers).toBeUndefined();
  });

  test('ticks the recommended candidates that are not protected; a cancel keeps what arrived', async () => {
    const { g, deps } = scanner();
    await g.start(config);
    const v0 = g.store.get().version;
    g.onEvent(category(501, 'user_caches', [
      cand('/rec', 1), cand('/not-rec', 2, { recommended: false }), cand('/prot', 3, { risk: level('protege') as Candidate['risk'] }),
    ]));
    expect([...g.store.get().checked]).toEqual(['/rec']);
    expect(g.store.get().version).toBe(v0 + 1);
    g.cancel();
    expect(deps.cancelGlobalScan).toHaveBeenCalled();
    expect(g.store.get()).toMatchObject({ scanning: false, currentId: 0 });
    expect(g.store.get().results.user_caches.candidates).toHaveLength(3);
    g.setMany(['/not-rec'], true);
    g.setMany(['/rec'], false);
    expect([...g.store.get().checked]).toEqual(['/not-rec']);
    expect(g.store.get().version).toBe(v0 + 3);
  });

  test('forget drops cleaned paths everywhere, recomputes the totals and unticks them', async () => {
    const { g } = scanner();
    await g.start(config);
    g.onEvent(started(501, ['user_caches', 'installers']));
    g.onEvent(category(501, 'user_caches', [cand('/a', 100), cand('/b', null), cand('/c', 7)], true));
    g.onEvent(category(501, 'installers', [cand('/i', 50, { recommended: false })]));
    g.setMany(['/i'], true);
    expect(figures(g.store.get())).toEqual({ found: 157, items: 4, selectedBytes: 157, selectedItems: 4 });
    g.forget(['/a', '/i', '/elsewhere']);
    const s = g.store.get();
    expect(s.results.user_caches).toMatchObject({ totalBytes: 7, truncated: true });
    expect(s.results.user_caches.candidates.map((c) => c.path)).toEqual(['/b', '/c']);
    expect(s.results.installers).toMatchObject({ totalBytes: 0, candidates: [] });
    expect(figures(s)).toEqual({ found: 7, items: 2, selectedBytes: 7, selectedItems: 2 });
    expect(tickedItems(s)).toEqual([{ path: '/b', fingerprint: 'fp:/b' }, { path: '/c', fingerprint: 'fp:/c' }]);
  });

  test('a failed start and a start outside the window leave the error text and no search', async () => {
    const { g } = scanner({ startGlobalScan: vi.fn(async () => { throw 'Arguments refusés.'; }) });
    await g.start(config);
    expect(g.store.get()).toMatchObject({ error: 'Arguments refusés.', scanning: false, currentId: 0 });
    const outside = scanner({ native: false });
    await outside.g.start(config);
    expect(outside.deps.startGlobalScan).not.toHaveBeenCalled();
    expect(outside.g.store.get().error).toBe('navigateur');
  });
});

describe('what the screen shows', () => {
  const thousand = Array.from({ length: 1000 }, (_, i) => cand(`/c${i}`, 1000 - i));

  test('the head checkbox: disabled, tri-state, and what a click does', () => {
    const all = { candidates: [cand('/p', 1, { risk: level('protege') as Candidate['risk'] })], totalBytes: 1, truncated: false };
    expect(headState(all, new Set())).toEqual({ disabled: true, checked: false, mixed: false });
    const mixed = { candidates: [cand('/a', 1), cand('/b', 1), all.candidates[0]], totalBytes: 3, truncated: false };
    expect(headState(mixed, new Set(['/a']))).toEqual({ disabled: false, checked: false, mixed: true });
    expect(headToggle(mixed, new Set(['/a']))).toEqual({ paths: ['/a', '/b'], on: true });
    expect(headState(mixed, new Set(['/a', '/b']))).toEqual({ disabled: false, checked: true, mixed: false });
    expect(headToggle(mixed, new Set(['/a', '/b']))).toEqual({ paths: ['/a', '/b'], on: false });
  });

  test('a cut list of 1,000: 150 rows at a time, "+" after the count', () => {
    setLanguage('en');
    const result = { candidates: thousand, totalBytes: 500500, truncated: true };
    expect(page(result, 150)).toMatchObject({ left: 850 });
    expect(page(result, 150).rows).toHaveLength(150);
    expect(page(result, 1050)).toMatchObject({ left: 0 });
    expect(countText(result, 0)).toBe('1,000+ item(s)');
    expect(countText({ ...result, truncated: false }, 2048)).toBe('1,000 item(s) · 2 KiB selected');
    setLanguage('fr');
    expect(countText(result, 0)).toBe('1\u202f000+ élément(s)');
  });

  test('outside the developer profile no developer category is listed or sent', () => {
    const list = ['dev_caches', 'user_caches', 'build_artifacts', 'installers'].map((id) => ({ id } as Category));
    expect(categoriesFor(list, false).map((c) => c.id)).toEqual(['user_caches', 'installers']);
    expect(configFor(config, false).categories).toEqual(['user_caches', 'installers']);
    expect(configFor(config, true)).toBe(config);
  });

  test('progress, summaries for the AI box and the rule editor', async () => {
    const { g } = scanner();
    await g.start(config);
    expect(progressValue(g.store.get())).toBeNull();
    g.onEvent(started(501, ['user_caches', 'installers', 'custom']));
    g.onEvent(category(501, 'user_caches', thousand.slice(0, 7)));
    expect(progressValue(g.store.get())).toBe(33);
    const [caches, installers, custom] = summaries(g.store.get(), (id) => (id === 'custom' ? undefined : id.toUpperCase()));
    expect(caches).toMatchObject({ label: 'USER_CACHES', items: 7, personal: false, examples: ['/c0', '/c1', '/c2', '/c3', '/c4'] });
    expect(caches.checkedBytes).toBe(caches.totalBytes);
    expect(installers).toMatchObject({ label: 'INSTALLERS', items: 0, personal: true, examples: [] });
    expect(custom).toMatchObject({ label: 'custom', personal: true });

    expect(splitList('js, ts')).toEqual(['js', 'ts']);
    expect(splitList(' , js,,ts , ')).toEqual(['js', 'ts']);
    expect(newRule('/home/ana/Work')).toEqual({ folder: '/home/ana/Work', extensions: [], minAgeDays: 180, minSizeMib: 0 });
  });
});
