import { afterEach, describe, expect, test, vi } from 'vitest';
import type { WatchReport, WatchSettings } from '../../src/api';
import { setLanguage } from '../../src/env';
import { cardFigures } from '../../src/screens/watch';
import { lastReadingText, overviewWarnings } from '../../src/screens/dashboard';
import { mapOpenTarget } from '../../src/screens/diskmap';
import { deletionText, snapshotSummary } from '../../src/screens/snapshots';
import { foldOverview, overviewProgress, overviewReducer, initialOverview, emptyReport } from '../../src/stores/overview';
import { canOneClick, createWatch, trashWarns, watchReducer, initialWatch } from '../../src/stores/watch';
import { curvePath, dayLines, GIB, nearestPoint, points, ringPercent, shownSamples, valueAxis, weekChange, type DiskSample } from '../../src/trend';

afterEach(() => setLanguage('fr', ''));

const MiB = 1024 * 1024;
const DAY = 86400;
const now = 1_800_000_000;

function report(over: Partial<WatchReport> = {}): WatchReport {
  return { checkedUnix: 1, items: [], totalBytes: 0, disk: { totalBytes: 100 * GIB, usedBytes: 60 * GIB, availableBytes: 40 * GIB }, lowDisk: false, trashBytes: null, ...over };
}
const item = (path: string, allocated: number, category = 'user_caches') => ({ path, fingerprint: `fp:${path}`, name: path, allocated, category });

describe('storage trend', () => {
  test('all samples at 100 GiB: a 2 GiB step, an axis from 98 to 102 GiB and a flat curve on the middle line', () => {
    const samples: DiskSample[] = [0, 1, 2].map((d) => ({ dateUnix: now - (2 - d) * DAY, used: 100 * GIB, total: 500 * GIB }));
    const axis = valueAxis(samples);
    expect(axis.step).toBe(2 * GIB);
    expect(axis.lines.map((v) => v / GIB)).toEqual([98, 100, 102]);
    const pts = points(samples, 30, now, 640, 260);
    expect(new Set(pts.map(([, y]) => y))).toEqual(new Set([14 + 212 / 2]));
    expect(ringPercent(samples)).toBe(20);
  });

  test('the week change: stable under 0.1 GiB, signed above, against the newest sample a week old', () => {
    const at = (days: number, used: number) => ({ dateUnix: now - days * DAY, used, total: 500 * GIB });
    expect(weekChange([at(8, 100 * GIB), at(0, 100 * GIB + 50 * MiB)], now)).toEqual({ stable: true });
    const up = weekChange([at(20, 10 * GIB), at(7, 100 * GIB), at(0, 102 * GIB)], now);
    expect(up).toMatchObject({ stable: false, delta: 2 * GIB, week: true });
    const since = weekChange([at(3, 100 * GIB), at(0, 97 * GIB)], now);
    expect(since).toMatchObject({ stable: false, delta: -3 * GIB, week: false });
    expect(weekChange([at(0, GIB)], now)).toBeNull();
  });

  test('one sample draws nothing; two a minute apart give a short straight segment at the left edge', () => {
    expect(weekChange([{ dateUnix: now, used: GIB, total: 2 * GIB }], now)).toBeNull();
    const two = [{ dateUnix: now - 60, used: 10 * GIB, total: 20 * GIB }, { dateUnix: now, used: 10 * GIB, total: 20 * GIB }];
    const pts = points(two, 30, now, 640, 260);
    expect(pts[0][0]).toBe(64);
    expect(pts[1][0]).toBeCloseTo(64 + (560 * 60) / 3600);
    expect(curvePath(pts)).toMatch(/^M64\.0,[\d.]+ L73\.3,[\d.]+$/);
  });

  test('the line enters from the last sample before the period; an old newest sample stands alone', () => {
    const s = [{ dateUnix: now - 40 * DAY, used: 1, total: 2 }, { dateUnix: now - 35 * DAY, used: 1, total: 2 }, { dateUnix: now, used: 1, total: 2 }];
    expect(shownSamples(s, 30, now).map((x) => x.dateUnix)).toEqual([now - 35 * DAY, now]);
    expect(points(shownSamples(s, 30, now), 30, now, 640, 260)[0][0]).toBe(64);
    expect(shownSamples(s.slice(0, 2), 30, now)).toEqual([s[1]]);
  });

  test('the monotone curve never overshoots between two points', () => {
    const d = curvePath([[0, 100], [10, 50], [20, 50], [30, 0]]);
    const ys = d.match(/-?\d+\.\d/g)!.map(Number).filter((_, i) => i % 2 === 1);
    expect(Math.min(...ys)).toBeGreaterThanOrEqual(0);
    expect(Math.max(...ys)).toBeLessThanOrEqual(100);
  });
});

describe('trend grid, hover and footer', () => {
  const local = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m, d, h, min).getTime() / 1000;

  test('day lines fall on local midnights, spaced to keep 90 px apart; a short range gets one line at its start', () => {
    const begin = local(2027, 2, 1, 15);
    const lines = dayLines(begin, local(2027, 2, 31, 15), 640);
    // 30 days over 560 px: six lines fit, so one every five days from the midnight after the first day.
    expect(lines.map((t) => new Date(t * 1000).getDate())).toEqual([2, 7, 12, 17, 22, 27]);
    expect(lines.every((t) => new Date(t * 1000).getHours() === 0)).toBe(true);
    expect(dayLines(local(2027, 2, 1, 10), local(2027, 2, 1, 11), 640)).toEqual([local(2027, 2, 1, 10)]);
  });

  test('the hover picks the nearest point in x, the first one on a tie', () => {
    const pts: [number, number][] = [[64, 1], [100, 2], [140, 3]];
    expect([nearestPoint(pts, 0), nearestPoint(pts, 119), nearestPoint(pts, 120), nearestPoint(pts, 900)]).toEqual([0, 1, 1, 2]);
  });

  test('the last reading: today, yesterday, else the date', () => {
    setLanguage('en');
    const now = local(2027, 4, 10, 9, 30);
    expect(lastReadingText(local(2027, 4, 10, 0, 5), now)).toBe('today at 00:05');
    expect(lastReadingText(local(2027, 4, 9, 23, 59), now)).toBe('yesterday at 23:59');
    expect(lastReadingText(local(2027, 4, 3, 18, 0), now)).toMatch(/^on (3 May|May 3) at 18:00$/);
    setLanguage('fr');
    expect(lastReadingText(local(2027, 4, 9, 8, 0), now)).toBe('hier à 08:00');
  });
});

describe('disk map and snapshots', () => {
  test('a double-click opens a folder on itself, a file on its folder focused on the file', () => {
    expect(mapOpenTarget({ path: '/home/u/Videos', kind: 'dir' }, '/home/u')).toEqual({ path: '/home/u/Videos' });
    expect(mapOpenTarget({ path: '/home/u/big.iso', kind: 'file' }, '/home/u')).toEqual({ path: '/home/u', focus: '/home/u/big.iso' });
    expect(mapOpenTarget({ path: 'C:\\data\\x.bin', kind: 'file' }, 'C:\\')).toEqual({ path: 'C:\\data', focus: 'C:\\data\\x.bin' });
    expect(mapOpenTarget({ path: 'loose', kind: 'file' }, '/r')).toEqual({ path: '/r', focus: 'loose' });
  });

  test('the snapshot texts: counts, purgeable space and the deletion result', () => {
    setLanguage('en');
    const snap = { name: 'a', date: 'd', id: '1' };
    expect(snapshotSummary({ snapshots: [], containerFree: 0, available: 0, purgeable: 0 })).toBe('No local snapshots · no purgeable space');
    expect(snapshotSummary({ snapshots: [snap, snap], containerFree: 0, available: 0, purgeable: 3 * GIB })).toBe('2 local snapshot(s) · 3 GiB purgeable');
    expect(deletionText({ deleted: 2, failed: 0, freedBytes: 0 })).toBe('2 snapshot(s) deleted.');
    expect(deletionText({ deleted: 1, failed: 1, freedBytes: GIB })).toBe('1 deleted, 1 refused: macOS did not get permission. · 1 GiB freed.');
  });
});

describe('overview folding', () => {
  test('a "more" event raises the total, so the progress may go down; other scan ids are ignored', () => {
    let s = overviewReducer(initialOverview, { type: 'start', id: 5 });
    const ev = (e: object) => { s = overviewReducer(s, { type: 'event', event: { scanId: 5, ...e } as never }); };
    ev({ kind: 'started', total: 2 });
    ev({ kind: 'disk', disk: { totalBytes: 1, usedBytes: 1, availableBytes: 0 } });
    expect(overviewProgress(s.report)).toBe(50);
    ev({ kind: 'lightDone' });
    expect([s.loading, s.deep]).toEqual([false, true]);
    ev({ kind: 'more', count: 2 });
    expect(overviewProgress(s.report)).toBe(25);
    ev({ kind: 'rebuildable', item: { project: 'a', kind: 'node_modules', bytes: 5, partial: false } });
    ev({ kind: 'rebuildable', item: { project: 'b', kind: 'target', bytes: 9, partial: true } });
    expect(s.report.rebuildables.map((r) => r.project)).toEqual(['b', 'a']);
    s = overviewReducer(s, { type: 'event', event: { scanId: 4, kind: 'folder', folder: {} } as never });
    expect(s.report.folders).toEqual([]);
    ev({ kind: 'done' });
    expect([s.currentId, s.loading, s.deep]).toEqual([0, false, false]);
    expect(overviewProgress(emptyReport())).toBe(0);
    expect(foldOverview(s.report, { scanId: 5, kind: 'started', total: 3 })).toEqual(emptyReport(3));
  });

  test('the permission warning names the partial folders and never advises an administrator', () => {
    setLanguage('en');
    const r = { ...emptyReport(), disk: null, folders: [{ key: 'd', name: 'Documents', path: '/d', bytes: 1, exists: true, partial: true, risk: 'protege', note: '' }],
      rebuildables: [{ project: 'web', path: '/w', kind: 'node_modules', ecosystem: 'npm', bytes: 1, partial: true, modifiedUnix: null }] };
    expect(overviewWarnings(r)).toEqual([
      'Cannot read disk space.',
      'Some information about your folders (Documents, web/node_modules) could not be measured: your account is not allowed to read them. To include it, give your account read access to these folders.',
    ]);
  });
});

describe('watch card and store', () => {
  test('the one-click cleanup starts at 50 MiB', () => {
    expect(canOneClick(report({ totalBytes: 49 * MiB }))).toBe(false);
    expect(canOneClick(report({ totalBytes: 50 * MiB }))).toBe(true);
    expect(canOneClick(null)).toBe(false);
  });

  test('one figure per category, free space only with fewer than two, the Trash marked from the threshold', () => {
    setLanguage('en');
    const one = report({ items: [item('/a', 3 * MiB), item('/b', 2 * MiB)], totalBytes: 5 * MiB, trashBytes: 600 * MiB });
    expect(cardFigures(one, 512).map((f) => [f.label, f.value, f.warn])).toEqual([
      ['Recoverable', '5 MiB', false], ['Items', '2', false], ['App caches', '5 MiB', false],
      ['Free space', '40 GiB', false], ['Trash', '600 MiB', true],
    ]);
    const figures = cardFigures(one, 1024);
    expect(figures[figures.length - 1].warn).toBe(false);
    expect(trashWarns(one, 512)).toBe(true);
    expect(trashWarns(report({ trashBytes: 0 }), 0)).toBe(false);
    const two = report({ items: [item('/l', 1 * MiB, 'old_logs'), item('/a', 3 * MiB), item('/l2', 1 * MiB, 'old_logs')], totalBytes: 5 * MiB });
    expect(cardFigures(two, 1024).map((f) => f.label)).toEqual(['Recoverable', 'Items', 'Old logs', 'App caches']);
  });

  test('checking follows the events; a failed check stops the spinner; a refused save keeps the old settings', async () => {
    let s = watchReducer(initialWatch, { type: 'event', event: { kind: 'started' } });
    expect(s.checking).toBe(true);
    s = watchReducer(s, { type: 'event', event: { kind: 'report', report: report({ totalBytes: 7 }) } });
    expect([s.checking, s.report?.totalBytes]).toEqual([false, 7]);

    const settings: WatchSettings = { enabled: false, thresholdMib: 1024, intervalHours: 6, autoClean: false };
    const deps = {
      native: true, browserOnlyText: () => 'browser',
      watchStatus: vi.fn().mockResolvedValue({ settings, report: null, checking: false }),
      watchCheck: vi.fn().mockRejectedValue('busy'),
      setWatch: vi.fn().mockRejectedValueOnce('disk full').mockResolvedValue(null),
    };
    const w = createWatch(deps);
    await w.load();
    await w.check();
    expect([w.store.get().checking, w.store.get().error]).toEqual([false, 'busy']);
    await w.save({ ...settings, enabled: true });
    expect([w.store.get().settings?.enabled, w.store.get().error]).toEqual([false, 'disk full']);
    await w.save({ ...settings, enabled: true });
    expect([w.store.get().settings?.enabled, w.store.get().error]).toEqual([true, '']);
    expect(deps.setWatch).toHaveBeenLastCalledWith({ ...settings, enabled: true });
  });
});
