import { describe, expect, test } from 'vitest';
import type { Entry } from '../../src/api';
import {
  archiveReducer, archiveTotal, cleanupItems, createArchive, dialogPaths, initialArchive, measureEntries, notEnoughSpace,
  progressValue, reResolve, type ArchiveReport, type Destination,
} from '../../src/stores/archive';

const entry = (path: string, allocated: number | null = 10): Entry => ({
  name: path.split('/').pop() ?? path, path, kind: 'file', allocated, logical: allocated, files: null, dirs: null, denied: 0,
  cloudOnly: false, hidden: false, extension: '', modifiedUnix: null, createdUnix: null,
  risk: { level: 'personnel', reason: '', cloud: false } as never, fingerprint: `fp:${path}`, symlinkTarget: null,
});

const dest = (kind: Destination['kind'], path: string, availableBytes: number | null): Destination =>
  ({ kind, name: path, path, availableBytes, note: null });

const report = (outcomes: string[]): ArchiveReport => ({
  destination: '/media/usb',
  items: outcomes.map((outcome, i) => ({
    path: `/h/f${i}`, archivedTo: outcome === 'verified' ? `/media/usb/Zembrol Archive/f${i}` : null, outcome: outcome as never,
    message: null, bytes: 100, files: 1, fingerprint: `0:${i}:1:100`,
  })),
  verified: outcomes.filter((o) => o === 'verified').length,
  bytes: 300,
  cancelled: false,
});

function harness(native = true) {
  const calls: unknown[][] = [];
  let id = 100;
  const archive = createArchive({
    native,
    browserOnlyText: () => 'Outside the app window.',
    nextJobId: () => ++id,
    startArchive: async (...args) => {
      calls.push(args);
      if (args[1] === '/refused') throw 'Choose at least one item to archive.';
      return null;
    },
    cancelArchive: async () => {
      calls.push(['cancel']);
      return null;
    },
  });
  return { archive, calls, state: () => archive.store.get() };
}

describe('the archive store', () => {
  test('items are unique by path and keep their order', () => {
    const { archive, state } = harness();
    archive.add([entry('/h/a'), entry('/h/b')]);
    archive.add([entry('/h/b'), entry('/h/c'), entry('/h/a')]);
    expect(state().items.map((i) => i.path)).toEqual(['/h/a', '/h/b', '/h/c']);
    archive.remove('/h/b');
    expect(state().items.map((i) => i.path)).toEqual(['/h/a', '/h/c']);
    expect(archiveTotal([entry('/x', 5), entry('/y', null)])).toBe(5);
  });

  test('a job: progress, then its report; events of another job change nothing', async () => {
    const { archive, calls, state } = harness();
    archive.add([entry('/h/a'), entry('/h/b')]);
    await archive.start('/media/usb');
    expect(calls).toEqual([[['/h/a', '/h/b'], '/media/usb', 101]]);
    expect(state().progress).toEqual({ doneBytes: 0, totalBytes: 0, current: '' });
    expect(progressValue(state().progress!)).toBeNull();  // indeterminate while the total is 0

    archive.onEvent({ opId: 99, kind: 'done', report: report(['verified']) });
    expect(state().report).toBeNull();
    archive.onEvent({ opId: 101, kind: 'progress', progress: { doneBytes: 25, totalBytes: 100, current: '/h/a' } });
    expect(progressValue(state().progress!)).toBe(25);
    archive.cancel();
    expect(calls[calls.length - 1]).toEqual(['cancel']);
    expect(state().progress).not.toBeNull();  // nothing changes before the last event
    archive.onEvent({ opId: 101, kind: 'done', report: report(['verified', 'failed']) });
    expect(state().progress).toBeNull();
    expect(state().currentId).toBe(0);
    expect(state().report?.verified).toBe(1);
    expect(state().items).toHaveLength(2);  // the same items can go to another destination

    await archive.start('/media/other');
    expect(state().report).toBeNull();
    archive.onEvent({ opId: 102, kind: 'error', message: 'Destination not found.' });
    expect(state().error).toBe('Destination not found.');
    expect(state().progress).toBeNull();
  });

  test('a refused start and a start outside the window show their text', async () => {
    const refused = harness();
    await refused.archive.start('/refused');
    expect(refused.state().error).toBe('Choose at least one item to archive.');
    expect(refused.state().progress).toBeNull();
    const outside = harness(false);
    await outside.archive.start('/media/usb');
    expect(outside.calls).toEqual([]);
    expect(outside.state().error).toBe('Outside the app window.');
  });

  test('reset empties the list, the report and the error', () => {
    let s = archiveReducer(initialArchive, { type: 'add', entries: [entry('/h/a')] });
    s = archiveReducer({ ...s, report: report(['verified']), error: 'x' }, { type: 'reset' });
    expect(s).toEqual(initialArchive);
  });
});

describe('destinations and the space check', () => {
  test('a refresh keeps the fresh record of the choice, keeps a picked folder, drops a drive gone', () => {
    const usb = dest('volume', '/media/usb', 100);
    const fresh = { ...usb, availableBytes: 50 };
    expect(reResolve([fresh], usb)).toBe(fresh);
    expect(reResolve([], usb)).toBeNull();
    const picked = dest('folder', '/home/ana/Sauvegardes', null);
    expect(reResolve([fresh], picked)).toBe(picked);
    expect(reResolve([fresh], null)).toBeNull();
  });

  test('only a known free space below the total refuses', () => {
    expect(notEnoughSpace(dest('volume', '/m', 99), 100)).toBe(true);
    expect(notEnoughSpace(dest('volume', '/m', 100), 100)).toBe(false);
    expect(notEnoughSpace(dest('folder', '/f', null), 1e15)).toBe(false);
    expect(notEnoughSpace(null, 100)).toBe(false);
  });
});

describe('adding items and freeing the originals', () => {
  test('one path that cannot be measured adds none of them', async () => {
    const appEntry = async (p: string) => {
      if (p === '/h/bad') throw 'Cet élément n’existe plus.';
      return entry(p);
    };
    await expect(measureEntries(['/h/a', '/h/bad', '/h/c'], appEntry)).rejects.toBe('Cet élément n’existe plus.');
    expect((await measureEntries(['/h/a', '/h/c'], appEntry)).map((e) => e.path)).toEqual(['/h/a', '/h/c']);
    expect(dialogPaths('/one')).toEqual(['/one']);
    expect(dialogPaths(null)).toEqual([]);
    expect(dialogPaths(['/a', '/b'])).toEqual(['/a', '/b']);
  });

  test('the cleanup gets the verified originals with the fingerprints taken at copy time', () => {
    const r = report(['verified', 'failed', 'verified', 'skipped', 'verified']);
    expect(cleanupItems(r)).toEqual([
      { path: '/h/f0', fingerprint: '0:0:1:100' },
      { path: '/h/f2', fingerprint: '0:2:1:100' },
      { path: '/h/f4', fingerprint: '0:4:1:100' },
    ]);
    expect(cleanupItems(report(['failed']))).toEqual([]);
  });
});
