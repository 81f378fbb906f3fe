import { describe, expect, test, vi } from 'vitest';
import type { Entry } from '../../src/api';
import { setLanguage } from '../../src/env';
import { customThreshold, fileCategory, groupFiles } from '../../src/screens/largeGroups';
import { locationOptions } from '../../src/screens/search';
import {
  bulkSet, cautionCount, createDuplicates, extraCopies, forgetPaths, keptPath, recoverable, type DupGroup,
} from '../../src/stores/duplicates';
import {
  MAX_LIST_HEIGHT, ROW_HEIGHT, clampMenu, columns, exclusionState, filterEntries, initialFilters, initialSort, moveFocus, nextSort, offsetOfRow,
  removalTargets, rowWindow, sortEntries, type SortKey,
} from '../../src/stores/explorer';
import { createSearch, defaultSearchSpec, numberField, splitList } from '../../src/stores/search';
import { createTreeScan } from '../../src/stores/treeScan';
import { entry } from './storageFixtures';

const flush = () => new Promise((r) => setTimeout(r, 0));
const file = (path: string, allocated: number, level: Entry['risk']['level'] = 'personnel') =>
  entry({ path, name: path.split('/').pop()!, allocated, risk: { level, reason: '' } });

function group(hash: string, paths: [string, Entry['risk']['level']?][], keep = paths[0][0]): DupGroup {
  const files = paths.map(([p, level]) => file(p, 100, level ?? 'personnel'));
  return { hash, size: 100, files, keep, wasted: 100 * (files.length - 1) };
}

describe('duplicates: the copy kept', () => {
  const g = group('h1', [['/a'], ['/b'], ['/c', 'prudence'], ['/d', 'protege']]);

  test('the recommended copy is kept unless the user chose another one still in the group', () => {
    expect(keptPath(g)).toBe('/a');
    expect(keptPath(g, '/b')).toBe('/b');
    expect(keptPath(g, '/gone')).toBe('/a');
  });

  test('extra copies never hold the kept or a protected copy; the bulk set also leaves caution copies out', () => {
    expect(extraCopies(g).map((f) => f.path)).toEqual(['/b', '/c']);
    expect(extraCopies(g, '/b').map((f) => f.path)).toEqual(['/a', '/c']);
    expect(bulkSet([g], {}).map((f) => f.path)).toEqual(['/b']);
    expect(bulkSet([g], { h1: '/b' }).map((f) => f.path)).toEqual(['/a']);
    expect(cautionCount([g], {})).toBe(1);
    // Recoverable counts every copy but the kept one, whatever its class.
    expect(recoverable(g)).toBe(300);
  });

  test('choosing the caution copy to keep removes it from the warnings', () => {
    expect(cautionCount([g], { h1: '/c' })).toBe(0);
    expect(bulkSet([g], { h1: '/c' }).map((f) => f.path)).toEqual(['/a', '/b']);
  });

  test('after the kept copy is removed another surviving file is kept, so one copy always stays', () => {
    const [left] = forgetPaths([g], ['/a']);
    expect(left.keep).toBe('/b');
    expect(left.files.map((f) => f.path)).toEqual(['/b', '/c', '/d']);
    expect(left.wasted).toBe(200);
    expect(extraCopies(left).map((f) => f.path)).toEqual(['/c']);
    // A group whose kept copy went by another road (its path no longer among the files) still keeps one.
    const stray = { ...group('h2', [['/x'], ['/y']]), keep: '/elsewhere' };
    expect(keptPath(stray)).toBe('/x');
    expect(extraCopies(stray).map((f) => f.path)).toEqual(['/y']);
    for (const choice of [undefined, '/x', '/y', '/elsewhere']) {
      expect(extraCopies(stray, choice).length).toBeLessThan(stray.files.length);
    }
  });

  test('forgetting leaves a group of two with one file out, and a group of three with two', () => {
    const groups = forgetPaths([group('p', [['/p1'], ['/p2']]), group('t', [['/t1'], ['/t2'], ['/t3']])], ['/p2', '/t3']);
    expect(groups.map((x) => [x.hash, x.files.length])).toEqual([['t', 2]]);
  });
});

describe('duplicates store', () => {
  function store() {
    const deps = {
      native: true,
      browserOnlyText: () => 'navigateur',
      nextJobId: vi.fn().mockReturnValueOnce(11).mockReturnValueOnce(12),
      firstPhase: () => 'Recherche des fichiers',
      startDuplicates: vi.fn(async () => null),
      cancelDuplicates: vi.fn(async () => null),
    };
    return { deps, d: createDuplicates(deps) };
  }

  test('events of another search are ignored; the final event takes groups and the remembered root', async () => {
    const { deps, d } = store();
    await d.start('/home/ana', 1048576);
    expect(deps.startDuplicates).toHaveBeenCalledWith('/home/ana', 1048576, 11);
    expect(d.store.get().progress).toEqual({ phase: 'Recherche des fichiers', done: 0, total: 0 });
    d.onEvent({ scanId: 10, kind: 'done', groups: [], wastedBytes: 0, filesCompared: 0, truncated: false });
    expect(d.store.get().groups).toBeNull();
    d.onEvent({ scanId: 11, kind: 'progress', phase: 'Empreintes complètes', done: 5, total: 10 });
    expect(d.store.get().progress?.done).toBe(5);
    d.onEvent({ scanId: 11, kind: 'done', groups: [group('g', [['/a'], ['/b']])], wastedBytes: 100, filesCompared: 4, truncated: true });
    const s = d.store.get();
    expect([s.progress, s.groups?.length, s.meta]).toEqual([null, 1, { wastedBytes: 100, filesCompared: 4, truncated: true, root: '/home/ana' }]);
  });

  test('cancel ends the search and late events are dropped; a refused start shows the text', async () => {
    const { deps, d } = store();
    await d.start('/r', 1);
    d.cancel();
    expect(deps.cancelDuplicates).toHaveBeenCalled();
    d.onEvent({ scanId: 11, kind: 'done', groups: [], wastedBytes: 0, filesCompared: 0, truncated: false });
    expect([d.store.get().groups, d.store.get().progress]).toEqual([null, null]);
    deps.startDuplicates.mockRejectedValueOnce('Dossier refusé');
    await d.start('/r', 1);
    expect([d.store.get().error, d.store.get().progress]).toEqual(['Dossier refusé', null]);
  });
});

describe('tree-scan store', () => {
  test('stale ids are ignored, a restored index never replaces a running scan, refresh may clear the summary', async () => {
    let id = 100;
    const summary = (root: string) => ({ root, stats: { allocated: 1, logical: 1, files: 1, dirs: 0, denied: 0, cloudOnly: 0 }, extensions: [], finishedUnix: 1, durationMs: 1 });
    const treeSummary = vi.fn(async () => null);
    const t = createTreeScan({
      native: true, browserOnlyText: () => '', nextJobId: () => ++id, now: () => 0, treeSummary,
      startTreeScan: async () => null, cancelTreeScan: async () => null,
    });
    await t.start('/a');
    t.onRestored(summary('/restored'));
    expect(t.store.get().summary).toBeNull();
    await t.start('/b');
    t.onEvent({ scanId: 101, kind: 'done', summary: summary('/a') });
    t.onEvent({ scanId: 101, kind: 'error', message: 'vieux' });
    expect([t.store.get().root, t.store.get().error, t.store.get().summary]).toEqual(['/b', '', null]);
    t.onEvent({ scanId: 102, kind: 'done', summary: summary('/b') });
    expect([t.store.get().root, t.store.get().summary?.root]).toEqual([null, '/b']);
    t.refresh();
    await flush();
    expect(t.store.get().summary).toBeNull();
  });
});

describe('explorer list', () => {
  const now = 2_000_000_000;
  const list = [
    entry({ path: '/r/Report.PDF', name: 'Report.PDF', extension: 'pdf', allocated: 5, modifiedUnix: now - 400 * 86400 }),
    entry({ path: '/r/pdfs', name: 'pdfs', kind: 'dir', allocated: null, modifiedUnix: null }),
    entry({ path: '/r/.hidden', name: '.hidden', hidden: true, allocated: 2, modifiedUnix: now }),
    entry({ path: '/r/img10.png', name: 'img10.png', extension: 'png', allocated: 9, modifiedUnix: now - 10, risk: { level: 'cache', reason: '' } }),
    entry({ path: '/r/img9.png', name: 'img9.png', extension: 'png', allocated: 9, modifiedUnix: now - 20, risk: { level: 'protege', reason: '' } }),
  ];
  const names = (l: Entry[]) => l.map((e) => e.name);

  test.each([
    [{ name: ' .PDF ' }, ['Report.PDF']],
    [{ name: 'pdf' }, ['Report.PDF', 'pdfs']],
    [{ ageDays: 365 }, ['Report.PDF']],
    [{ minSize: 6 }, ['img10.png', 'img9.png']],
    [{ showHidden: false }, ['Report.PDF', 'pdfs', 'img10.png', 'img9.png']],
  ])('filter %o', (f, want) => {
    expect(names(filterEntries(list, { ...initialFilters, ...f }, now))).toEqual(want);
  });

  test('sorting: unmeasured folders last by size descending, names by value', () => {
    expect(names(sortEntries(list, { key: 'size', dir: -1 }, 'fr'))).toEqual(['img10.png', 'img9.png', 'Report.PDF', '.hidden', 'pdfs']);
    expect(names(sortEntries(list, { key: 'size', dir: 1 }, 'fr'))[0]).toBe('pdfs');
    expect(names(sortEntries(list, { key: 'name', dir: 1 }, 'fr'))).toEqual(['.hidden', 'img9.png', 'img10.png', 'pdfs', 'Report.PDF']);
    expect([nextSort({ key: 'size', dir: -1 }, 'name'), nextSort({ key: 'name', dir: 1 }, 'name'), nextSort({ key: 'name', dir: 1 }, 'date')])
      .toEqual([{ key: 'name', dir: 1 }, { key: 'name', dir: -1 }, { key: 'date', dir: -1 }]);
  });

  test('the Risk column sorts by type (folders, then extensions in text order), whatever the risk levels', () => {
    const riskColumn = columns.find((c) => c.fr === 'Risque')!.sort!;
    const firstClick = nextSort(initialSort, riskColumn);
    expect(names(sortEntries(list, firstClick, 'fr'))).toEqual(['img10.png', 'img9.png', 'Report.PDF', '.hidden', 'pdfs']);
    expect(names(sortEntries(list, nextSort(firstClick, riskColumn), 'fr'))).toEqual(['pdfs', '.hidden', 'Report.PDF', 'img10.png', 'img9.png']);
  });

  test('sorting a part of a listing uses the name order of the whole listing; ties go by plain name order', () => {
    const part = [list[4], list[3], list[0]];
    expect(names(sortEntries(part, { key: 'name', dir: -1 }, 'fr', list))).toEqual(['Report.PDF', 'img10.png', 'img9.png']);
    const same = [entry({ path: '/r/b', name: 'b', allocated: 3 }), entry({ path: '/r/B', name: 'B', allocated: 3 }), entry({ path: '/r/a', name: 'a', allocated: 3 })];
    // Equal sizes, either direction: plain ascending names.
    expect(names(sortEntries(same, { key: 'size', dir: -1 }, 'fr'))).toEqual(['B', 'a', 'b']);
    expect(names(sortEntries(same, { key: 'size', dir: 1 }, 'fr'))).toEqual(['B', 'a', 'b']);
    // Names equal for the collator (case aside) also fall back to the plain order.
    expect(names(sortEntries(same, { key: 'name', dir: 1 }, 'fr'))).toEqual(['a', 'B', 'b']);
  });

  // A listing of many ties (a few sizes, dates and extensions, folders of unknown size) and names whose plain
  // order is not their order by value, against the order written out as the rules say it.
  const crowd = Array.from({ length: 600 }, (_, i) => {
    const name = `${['b', 'B', 'a', 'é', '10', '9'][i % 6]}${(i * 7) % 97}.${['txt', 'md', ''][i % 3]}`;
    return i % 11 === 0
      ? entry({ path: `/c/${name}/${i}`, name: `${name}${i}`, kind: 'dir', allocated: i % 2 ? null : 4096 })
      : entry({ path: `/c/${name}${i}`, name: `${name}${i}`, extension: ['txt', 'md', ''][i % 3], allocated: (i % 5) * 512, modifiedUnix: i % 4 ? 1_000 + (i % 7) : null });
  });
  const plainCmp = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);
  const kindRank = (k: string) => (k === 'dir' ? 0 : k === 'file' ? 1 : 2);
  const byRule: Record<SortKey, (a: Entry, b: Entry) => number> = {
    size: (a, b) => (a.allocated ?? -1) - (b.allocated ?? -1),
    date: (a, b) => (a.modifiedUnix ?? 0) - (b.modifiedUnix ?? 0),
    name: (a, b) => new Intl.Collator('fr', { numeric: true, sensitivity: 'base' }).compare(a.name, b.name),
    type: (a, b) => kindRank(a.kind) - kindRank(b.kind) || plainCmp(a.extension, b.extension),
  };
  test.each((['size', 'date', 'name', 'type'] as SortKey[]).flatMap((key) => [[key, 1], [key, -1]] as [SortKey, 1 | -1][]))(
    'sorting by %s (%i) orders as the key times the direction, then plain names', (key, dir) => {
      const want = [...crowd].sort((a, b) => byRule[key](a, b) * dir || plainCmp(a.name, b.name));
      expect(names(sortEntries(crowd, { key, dir }, 'fr'))).toEqual(names(want));
      const part = crowd.filter((_, i) => i % 3 !== 1);
      expect(names(sortEntries(part, { key, dir }, 'fr', crowd))).toEqual(names(want.filter((e) => part.includes(e))));
    });

  test('the name order the window gives with a listing is taken only when it is the plain order', () => {
    // The backend orders by code points: U+FFFD before U+1F600, where UTF-16 units put the emoji first.
    const odd = ['\uFFFD', '\u{1F600}', 'a'].map((name) => entry({ path: `/o/${name}`, name, allocated: 1 }));
    const given = new Map<object, Uint32Array>([[odd, Uint32Array.of(1, 2, 0)]]);
    const right = [...odd];
    given.set(right, Uint32Array.of(2, 1, 0));
    const nameOrder = vi.fn((entries: object[]) => given.get(entries));
    vi.stubGlobal('window', { __ZEMBROL__: { invoke: vi.fn(), listen: vi.fn(), nameOrder } });
    try {
      for (const listing of [odd, right])
        expect(names(sortEntries(listing, { key: 'size', dir: -1 }, 'fr'))).toEqual(['a', '\u{1F600}', '\uFFFD']);
      expect(nameOrder).toHaveBeenCalledTimes(2);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  test.each([
    // total, offset, viewport → first, last, top (with 6 rows of overscan)
    [0, 0, 600, 0, 0, 0],
    [10, 0, 600, 0, 10, 0],
    [100_000, 0, 380, 0, 17, 0],
    [100_000, 38 * 500 + 10, 380, 494, 517, 38 * 494],
    // Past the end of the scroll range: the last rows, flush with the bottom.
    [100_000, 1e12, 380, 99_984, 100_000, 100_000 * 38 - 380 - 6 * 38],
  ])('%i rows scrolled %i px in %i px: rows %i to %i from %i px', (total, offset, viewport, first, last, top) => {
    expect(rowWindow(total, offset, viewport)).toEqual({ height: total * ROW_HEIGHT, first, last, top });
  });

  test('a list taller than the cap scrolls proportionally and still reaches both ends', () => {
    const total = 1_000_000;
    const viewport = 380;
    const start = rowWindow(total, 0, viewport, 0);
    expect([start.height, start.first, start.top]).toEqual([MAX_LIST_HEIGHT, 0, 0]);
    const end = rowWindow(total, MAX_LIST_HEIGHT - viewport, viewport, 0);
    expect(end.last).toBe(total);
    // The last row's bottom edge meets the bottom of the viewport.
    expect(end.top + (total - end.first) * ROW_HEIGHT).toBeCloseTo(MAX_LIST_HEIGHT, 6);
    // offsetOfRow is the inverse: that offset shows the row at the top.
    for (const row of [0, 1, 123_456, 990_000]) {
      const w = rowWindow(total, offsetOfRow(row, total, viewport), viewport, 0);
      expect(w.first).toBe(row);
      expect(Math.abs(w.top - offsetOfRow(row, total, viewport))).toBeLessThan(1e-6 * MAX_LIST_HEIGHT);
    }
  });

  test('removal targets: an entry outside the basket acts alone, a ticked one acts on the ticked entries it is shown with', () => {
    const basket = new Set(['/r/Report.PDF', '/r/.hidden']);
    const has = (p: string) => basket.has(p);
    const visible = list.slice(0, 2);
    expect(removalTargets(list[3], visible, has).map((e) => e.name)).toEqual(['img10.png']);
    expect(removalTargets(list[4], visible, has)).toEqual([]);
    // '.hidden' is ticked but not shown (filtered out, or not a tile of the map): it is not reached.
    expect(removalTargets(list[0], visible, has).map((e) => e.name)).toEqual(['Report.PDF']);
    expect(removalTargets(undefined, list, has).map((e) => e.name)).toEqual(['Report.PDF', '.hidden']);
  });

  test('arrows stop at the ends; exclusions; the menu stays inside the window', () => {
    expect(moveFocus(list, null, -1)).toBe('/r/Report.PDF');
    expect(moveFocus(list, '/r/img9.png', 1)).toBe('/r/img9.png');
    expect(moveFocus(list, '/r/pdfs', -1)).toBe('/r/Report.PDF');
    const isExcluded = (p: string) => p === '/r' || p.startsWith('/r/');
    expect([exclusionState('/r', ['/r'], isExcluded), exclusionState('/r/x', ['/r'], isExcluded), exclusionState('/s', ['/r'], isExcluded)])
      .toEqual(['stop', 'inside', 'add']);
    expect(clampMenu(1300, 840, 260, 300, 1320, 850)).toEqual({ x: 1052, y: 542 });
  });
});

describe('large files', () => {
  test('categories, groups and the custom threshold', () => {
    setLanguage('en');
    expect([fileCategory('raw'), fileCategory('qcow2'), fileCategory(''), fileCategory('so')]).toEqual(['Images', 'Virtual disks', 'Other', 'Build output']);
    const files = [
      entry({ path: '/v/a.mkv', extension: 'mkv', allocated: 10 }),
      entry({ path: '/d/b', extension: '', allocated: 30 }),
      entry({ path: '/v/c.mkv', extension: 'mkv', allocated: 25 }),
    ];
    expect(groupFiles(files, 'extension').map((g) => [g.key, g.total])).toEqual([['.mkv', 35], ['No extension', 30]]);
    expect(groupFiles(files, 'folder').map((g) => [g.key, g.files.map((f) => f.path)])).toEqual([['/v', ['/v/a.mkv', '/v/c.mkv']], ['/d', ['/d/b']]]);
    expect(groupFiles(files, 'category').map((g) => g.key)).toEqual(['Videos', 'Other']);
    setLanguage('fr');
    expect([customThreshold('2,5'), customThreshold('12,5'), customThreshold('10'), customThreshold('abc'), customThreshold('')])
      .toEqual([null, 13107200, 10485760, null, null]);
  });
});

describe('search', () => {
  test('places carry the Linux folder names, with the typographic apostrophe', () => {
    setLanguage('en', '');
    const en = new Map(locationOptions());
    expect([en.get('movies'), en.get('library')]).toEqual(['Videos', 'App data (.local/share)']);
    setLanguage('fr', '');
    const fr = new Map(locationOptions());
    expect([fr.get('movies'), fr.get('library')]).toEqual(['Vidéos', 'Données d’applications (.local/share)']);
  });

  test('list and number fields', () => {
    expect(splitList('pdf, , docx')).toEqual(['pdf', 'docx']);
    expect([numberField(''), numberField('abc'), numberField('12')]).toEqual([0, 0, 12]);
  });

  test('only the current search may set the result or end the busy state', async () => {
    let answer: (v: unknown) => void = () => {};
    let id = 0;
    const runSearch = vi.fn(() => new Promise<never>((ok) => (answer = ok as never)));
    const s = createSearch({ native: true, browserOnlyText: () => '', nextJobId: () => ++id, runSearch, cancelSearch: vi.fn(async () => null) });
    const first = s.run(defaultSearchSpec());
    const firstAnswer = answer;
    s.stop();
    expect(s.store.get().busy).toBe('none');
    const second = s.run(defaultSearchSpec());
    firstAnswer({ root: '/old', hits: [], truncated: false });
    await first;
    expect([s.store.get().result, s.store.get().busy]).toEqual([null, 'search']);
    answer({ root: '/home/ana', hits: [], truncated: true });
    await second;
    expect([s.store.get().result?.root, s.store.get().busy]).toEqual(['/home/ana', 'none']);
  });
});
