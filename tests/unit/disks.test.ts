import { afterEach, describe, expect, test, vi } from 'vitest';
import type { DiskOverview, SystemItem, Volume } from '../../src/api';
import { sizeBarWidth } from '../../src/components';
import { defaultPlatform, setLanguage, setPlatform } from '../../src/env';
import {
  allButLatest, cancelMeasure, confirmTitle, copiesText, deletedText, deletePoints, disksReducer, freeText,
  hiddenDetail, hiddenSummary, initialDisks, initialRestore, itemSize, loadPoints, refreshDisks, restoreIntro,
  restoreReducer, restoreTitle, systemTitle, usedText, volumeDetail, volumeIcon, volumeTags,
  type DisksAction, type DisksDeps, type DisksState, type RestoreAction, type RestoreState,
} from '../../src/stores/disks';

afterEach(() => {
  setLanguage('fr', '');
  setPlatform({ ...defaultPlatform });
});

const linux = () => setPlatform({ ...defaultPlatform, os: 'linux', fileManager: 'the file manager' });

const volume = (over: Partial<Volume>): Volume => ({
  name: 'Local disk (/)', mount: '/', fileSystem: 'ext4', total: 1024 ** 3, available: 256 * 1024 ** 2,
  used: 768 * 1024 ** 2, kind: 'data', removable: false, readOnly: false, encrypted: null, note: '', ...over,
});

const item = (over: Partial<SystemItem>): SystemItem => ({ key: 'logs', label: 'Logs', note: '', bytes: 2048, partial: false, path: null, ...over });

const overview: DiskOverview = { volumes: [volume({ kind: 'system' })], hidden: [], diskTool: 'Disks', restoreTool: null, restorePoints: null };

// A screen driven by hand: each backend call waits until the test settles it.
function harness(native = true) {
  let state: DisksState = initialDisks;
  let shown = true;
  const dispatch = (a: DisksAction) => {
    state = disksReducer(state, a);
  };
  const pending: { overview: PromiseWithResolversLike<DiskOverview>[]; measure: PromiseWithResolversLike<SystemItem[] | null>[] } = { overview: [], measure: [] };
  const deps: DisksDeps = {
    native,
    now: () => 1_700_000_000_123,
    diskOverview: vi.fn(() => deferred(pending.overview)),
    systemSpace: vi.fn(() => deferred(pending.measure)),
    cancelSystemSpace: vi.fn(() => Promise.resolve(null)),
  };
  return {
    deps,
    pending,
    get state() { return state; },
    refresh: () => refreshDisks(deps, dispatch, () => shown),
    cancel: () => cancelMeasure(deps, dispatch),
    leave: () => {
      shown = false;
    },
  };
}

interface PromiseWithResolversLike<T> { resolve: (v: T) => void; reject: (e: unknown) => void }
function deferred<T>(list: PromiseWithResolversLike<T>[]): Promise<T> {
  return new Promise<T>((resolve, reject) => list.push({ resolve, reject }));
}
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('disks screen refresh', () => {
  test('overview and measurement; a null answer changes nothing, a list replaces the items', async () => {
    const h = harness();
    h.refresh();
    expect(h.deps.systemSpace).toHaveBeenCalledWith(1_700_000_000_123);
    expect(h.state.measuring).toBe(true);
    h.pending.overview[0].resolve(overview);
    h.pending.measure[0].resolve([item({})]);
    await settle();
    expect(h.state).toMatchObject({ overview, items: [item({})], measuring: false, error: '' });

    h.refresh();
    expect(h.state.measuring).toBe(true);
    h.pending.measure[1].resolve(null);
    await settle();
    expect(h.state.items).toEqual([item({})]);
    expect(h.state.measuring).toBe(true);
  });

  test('failures set the error, a new refresh clears it; the measurement failure stops measuring', async () => {
    const h = harness();
    h.refresh();
    h.pending.overview[0].reject('lsblk exploded');
    await settle();
    expect(h.state).toMatchObject({ error: 'lsblk exploded', measuring: true });
    h.pending.measure[0].reject('task 4 panicked');
    await settle();
    expect(h.state).toMatchObject({ error: 'task 4 panicked', measuring: false });
    h.refresh();
    expect(h.state.error).toBe('');
  });

  test('cancel hides the progress at once and the late null answer changes nothing', async () => {
    const h = harness();
    h.refresh();
    h.cancel();
    expect(h.deps.cancelSystemSpace).toHaveBeenCalledTimes(1);
    expect(h.state.measuring).toBe(false);
    h.pending.measure[0].resolve(null);
    await settle();
    expect(h.state).toMatchObject({ measuring: false, items: null });
  });

  test('answers arriving after the screen was left are dropped; outside the window nothing is asked', async () => {
    const h = harness();
    h.refresh();
    h.leave();
    h.pending.overview[0].resolve(overview);
    h.pending.measure[0].resolve([item({})]);
    await settle();
    expect(h.state.overview).toBeNull();
    expect(h.state.items).toBeNull();

    const b = harness(false);
    b.refresh();
    expect(b.deps.diskOverview).not.toHaveBeenCalled();
    expect(b.deps.systemSpace).not.toHaveBeenCalled();
    expect(b.state).toBe(initialDisks);
  });
});

describe('volume rows', () => {
  test.each([
    ['startup disk', volume({ kind: 'system' }), ['Startup'], 'drive'],
    ['encrypted startup disk', volume({ kind: 'system', encrypted: true }), ['Startup', 'Encrypted'], 'lock'],
    ['read-only removable stick', volume({ kind: 'external', readOnly: true, removable: true }), ['Read-only', 'Removable'], 'external'],
    ['plain data volume', volume({}), [], 'drive'],
  ])('%s', (_what, v, tags, icon) => {
    setLanguage('en');
    expect(volumeTags(v)).toEqual(tags);
    expect(volumeIcon(v)).toBe(icon);
  });

  test('detail line, use and free space', () => {
    setLanguage('en');
    const stick = volume({ mount: '/home/ana/mnt/USB', fileSystem: 'vfat', removable: true, kind: 'external' });
    expect(volumeDetail(stick, '/home/ana')).toBe('~/mnt/USB · VFAT · Removable');
    expect(volumeDetail(volume({ kind: 'system', encrypted: true }), '/home/ana')).toBe('/ · EXT4 · Startup · Encrypted');
    expect(usedText(volume({}))).toBe('768 MiB used of 1 GiB');
    expect(freeText(volume({}))).toBe('256 MiB free');
    expect(freeText(volume({ available: null }))).toBe('');
    setLanguage('fr');
    expect(volumeTags(volume({ kind: 'system', encrypted: true }))).toEqual(['Démarrage', 'Chiffré']);
    expect(freeText(volume({}))).toBe('256 Mio libres');
  });

  test('the bar is empty for nothing used or an unknown size, else at least 1 %', () => {
    expect(sizeBarWidth(0, 100)).toBe(0);
    expect(sizeBarWidth(5, 0)).toBe(0);
    expect(sizeBarWidth(1, 10_000)).toBe(1);
  });

  test('hidden volumes: their line skips what they lack, the panel sums what they use', () => {
    setLanguage('en');
    linux();
    const efi = volume({ kind: 'hidden', mount: null, fileSystem: 'vfat', used: 512 * 1024 ** 2 });
    const bare = volume({ kind: 'hidden', mount: null, fileSystem: '', used: 512 * 1024 ** 2 });
    expect(hiddenDetail(efi)).toBe('vfat');
    expect(hiddenDetail(bare)).toBe('');
    expect(hiddenSummary([efi, bare])).toBe('Not shown in the file manager, they take 1 GiB on disk.');
  });
});

describe('system places', () => {
  test('partial sizes are lower bounds; the title is the system one off macOS', () => {
    setLanguage('en');
    expect(itemSize(item({ partial: true }))).toBe('≥ 2 KiB');
    expect(itemSize(item({}))).toBe('2 KiB');
    linux();
    expect(systemTitle()).toBe('What the system takes up');
    setLanguage('fr');
    expect(systemTitle()).toBe('Ce qu’occupe le système');
  });
});

describe('restore points panel', () => {
  const points = [
    { id: '{a}', date: '2024-01-01 10:00:00', description: 'Install' },
    { id: '{b}', date: '2024-02-01 10:00:00', description: '' },
    { id: '{c}', date: '2024-03-01 10:00:00', description: 'Update' },
  ];

  test('counts, deletion texts and the dialog title', () => {
    setLanguage('en');
    expect(copiesText({ points: points.slice(0, 1), used: null })).toBe('1 copy');
    expect(copiesText({ points, used: 3 * 1024 ** 3 })).toBe('3 copies · 3 GiB used');
    expect(deletedText({ deleted: 2, failed: 0, freedBytes: 0 })).toBe('2 deleted.');
    expect(deletedText({ deleted: 2, failed: 0, freedBytes: 2048 })).toBe('2 deleted · 2 KiB freed.');
    expect(allButLatest(points)).toEqual(['{a}', '{b}']);
    expect(allButLatest(points.slice(0, 1))).toEqual([]);
    expect([confirmTitle(2), confirmTitle(1)]).toEqual(['Delete 2 copies?', 'Delete this copy?']);
    setLanguage('fr');
    expect(copiesText({ points: points.slice(0, 1), used: 0 })).toBe('1 copie(s)');
    expect(deletedText({ deleted: 1, failed: 0, freedBytes: 0 })).toBe('1 supprimé(s).');
  });

  test('texts follow the platform', () => {
    setLanguage('en');
    setPlatform({ ...defaultPlatform, os: 'windows' });
    expect(restoreTitle('Restore points')).toBe('Restore points');
    expect(restoreIntro('x')).toBe('Windows keeps copies of the system to roll back after a failed installation.');
    linux();
    expect(restoreTitle('Timeshift')).toBe('Timeshift snapshots');
    expect(restoreIntro('Timeshift')).toBe('Timeshift keeps copies of the system to roll back after a failed update.');
  });

  test('load, ask, dismiss, delete: the deleted ids leave the list; a failure keeps it', async () => {
    setLanguage('en');
    let s: RestoreState = initialRestore;
    const dispatch = (a: RestoreAction) => {
      s = restoreReducer(s, a);
    };
    const deps = {
      restorePoints: vi.fn(async () => ({ points, used: 10 })),
      deleteRestorePoints: vi.fn(async (ids: string[]) => ({ deleted: ids.length, failed: 0, freedBytes: 0 })),
    };
    await loadPoints(deps, dispatch);
    expect(s).toMatchObject({ busy: false, list: { points, used: 10 } });
    dispatch({ type: 'ask', ids: allButLatest(points) });
    expect(s.confirming).toEqual(['{a}', '{b}']);
    dispatch({ type: 'dismiss' });
    expect(s.confirming).toBeNull();
    expect(deps.deleteRestorePoints).not.toHaveBeenCalled();

    await deletePoints(deps, dispatch, ['{a}', '{b}']);
    expect(deps.deleteRestorePoints).toHaveBeenCalledWith(['{a}', '{b}']);
    expect(s.list?.points.map((p) => p.id)).toEqual(['{c}']);
    expect(s).toMatchObject({ busy: false, success: '2 deleted.', error: '' });

    deps.deleteRestorePoints.mockRejectedValueOnce('Permission denied: nothing was changed.');
    await deletePoints(deps, dispatch, ['{c}']);
    expect(s.list?.points.map((p) => p.id)).toEqual(['{c}']);
    expect(s).toMatchObject({ busy: false, success: '', error: 'Permission denied: nothing was changed.' });

    deps.restorePoints.mockRejectedValueOnce('Restore points are not supported on this system.');
    let fresh: RestoreState = initialRestore;
    await loadPoints(deps, (a) => {
      fresh = restoreReducer(fresh, a);
    });
    expect(fresh).toMatchObject({ list: null, busy: false, error: 'Restore points are not supported on this system.' });
  });
});
