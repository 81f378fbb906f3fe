import { describe, expect, test, vi } from 'vitest';
import type { CloudScan, Leftover, LocalFile } from '../../src/api';
import { setLanguage } from '../../src/env';
import { leftoverTicks, startupTitle, tickedTotals } from '../../src/stores/apps';
import { ageDays, cloudSpaceReducer, createCloudSpace, freeButtonText, initialCloudSpace, shownFiles, type CloudSpaceState } from '../../src/stores/cloudSpace';

const DAY = 86400;
const NOW = 1_000 * DAY;
const flush = () => new Promise((r) => setTimeout(r, 0));

function file(path: string, provider: number, lastUsedUnix: number, allocated = 300_000): LocalFile {
  return { path, name: path, provider, allocated, lastUsedUnix, fingerprint: `fp-${path}` };
}

function leftover(path: string, recommended: boolean, level: 'protege' | 'prudence' = 'prudence', allocated = 10): Leftover {
  return {
    name: path, path, kind: 'dir', allocated, logical: null, files: null, dirs: null, denied: 0, cloudOnly: false,
    hidden: false, extension: '', modifiedUnix: null, createdUnix: null, risk: { level, reason: '' }, fingerprint: '',
    symlinkTarget: null, note: '', recommended,
  };
}

describe('cloud list filters', () => {
  test.each([
    [NOW - 29 * DAY, 30, false],
    [NOW - 30 * DAY, 30, true],
    [0, 180, true],
    [NOW - 5 * DAY, 0, true],
  ])('last used %i under the %i-day filter: shown %s', (last, days, shown) => {
    expect(shownFiles([file('a', 0, last)], -1, days, NOW).length).toBe(shown ? 1 : 0);
  });

  test('a service filter keeps its own files; a file never used is older than any choice', () => {
    const files = [file('a', 0, 0), file('b', 1, 0), file('c', 1, NOW)];
    expect(shownFiles(files, 1, 90, NOW).map((f) => f.path)).toEqual(['b']);
    expect(ageDays(0, NOW)).toBe(Number.POSITIVE_INFINITY);
  });

  test.each([
    ['fr', 1, 'Libérer 293 Kio (1 fichier)'],
    ['fr', 2, 'Libérer 293 Kio (2 fichiers)'],
    ['en', 1, 'Free 293 KiB (1 file)'],
    ['en', 2, 'Free 293 KiB (2 files)'],
  ] as const)('%s button for %i file(s)', (lang, n, text) => {
    setLanguage(lang);
    expect(freeButtonText(300_000, n)).toBe(text);
  });
});

describe('cloud store', () => {
  const scan: CloudScan = { supported: true, providers: [{ name: 'Dropbox', path: '/h/Dropbox' }], stats: [], files: [], truncated: false };

  test('events of other ids are ignored; the end replaces the scan', () => {
    let s = cloudSpaceReducer(initialCloudSpace, { type: 'scan-start', id: 5 });
    s = cloudSpaceReducer(s, { type: 'space-event', event: { scanId: 4, kind: 'progress', files: 9, current: '/x' } });
    expect(s.progress).toEqual({ files: 0, current: '' });
    s = cloudSpaceReducer(s, { type: 'space-event', event: { scanId: 5, kind: 'progress', files: 500, current: '/h/Dropbox' } });
    expect(s.progress).toEqual({ files: 500, current: '/h/Dropbox' });
    s = cloudSpaceReducer(s, { type: 'space-event', event: { scanId: 5, kind: 'done', ...scan, supported: false } });
    expect(s.scanId).toBe(0);
    expect(s.progress).toBeNull();
    expect(s.scan).toEqual({ ...scan, supported: false });
  });

  test('a report of 10 items: the freed and requested files leave the list', () => {
    const files = Array.from({ length: 12 }, (_, i) => file(`/h/Dropbox/f${i}`, 0, 0));
    const outcomes = ['freed', 'freed', 'freed', 'freed', 'freed', 'freed', 'requested', 'requested', 'skipped', 'failed'] as const;
    let s: CloudSpaceState = { ...initialCloudSpace, scan: { ...scan, files } };
    s = cloudSpaceReducer(s, { type: 'free-start', id: 7, total: 10 });
    s = cloudSpaceReducer(s, { type: 'free-event', event: { opId: 7, kind: 'item', index: 0, result: { path: files[0].path, outcome: 'freed', message: null, allocated: 1 } } });
    expect(s.freeing?.results.length).toBe(1);
    const items = outcomes.map((outcome, i) => ({ path: files[i].path, outcome, message: null, allocated: 1 }));
    s = cloudSpaceReducer(s, {
      type: 'free-event',
      event: { opId: 7, kind: 'done', report: { items, freed: 6, requested: 2, freedBytes: 6, cancelled: false }, freeBefore: 1, freeAfter: null },
    });
    expect(s.freeing).toBeNull();
    expect(s.report?.freeAfter).toBeNull();
    expect(s.scan?.files.map((f) => f.path)).toEqual(files.slice(8).map((f) => f.path));
  });

  test('cancel forgets a scan at once, but a freeing job keeps its progress until its end', async () => {
    const cancelCloud = vi.fn(async () => null);
    const startCloudScan = vi.fn(async () => null);
    const startCloudFree = vi.fn(async () => Promise.reject('Choose at least one file.'));
    let id = 100;
    const c = createCloudSpace({ native: true, browserOnlyText: () => 'browser', nextJobId: () => ++id, startCloudScan, startCloudFree, cancelCloud });
    await c.start();
    expect(startCloudScan).toHaveBeenCalledWith(101);
    c.cancel();
    expect(c.store.get().progress).toBeNull();
    expect(cancelCloud).toHaveBeenCalledTimes(1);

    await c.free([]);
    await flush();
    expect(c.store.get().error).toBe('Choose at least one file.');
    expect(c.store.get().freeing).toBeNull();

    c.store.dispatch({ type: 'free-start', id: 200, total: 3 });
    c.cancel();
    expect(c.store.get().freeing?.total).toBe(3);
  });
});

describe('applications and startup rules', () => {
  test('ticks: protected never, known items keep their tick, new ones follow the recommendation', () => {
    const before = [leftover('/a', true), leftover('/b', true)];
    const after = [leftover('/a', true), leftover('/b', true), leftover('/c', true), leftover('/d', false), leftover('/p', true, 'protege')];
    expect([...leftoverTicks(before)]).toEqual(['/a', '/b']);
    expect([...leftoverTicks(after, { list: before, ticked: new Set(['/a']) })]).toEqual(['/a', '/c']);
    expect(tickedTotals(after, new Set(['/a', '/c', '/gone']))).toEqual({ n: 2, bytes: 20 });
  });

  test.each([
    ['fr', 1, 3, '1 programme actif sur 3'],
    ['fr', 2, 3, '2 programmes actifs sur 3'],
    ['en', 1, 3, '1 of 3 programs on'],
    ['en', 1, 1, '1 of 1 program on'],
  ] as const)('%s title with %i of %i on', (lang, on, total, title) => {
    setLanguage(lang);
    expect(startupTitle(on, total)).toBe(title);
  });
});
