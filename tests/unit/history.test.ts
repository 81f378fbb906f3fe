import { afterEach, describe, expect, test, vi } from 'vitest';
import type { HistoryEntry, Trashed } from '../../src/api';
import { setLanguage, setPlatform, defaultPlatform } from '../../src/env';
import {
  entryCounts, entryItems, entryName, entrySize, initialRestore, kindInfo, logReducer, initialLog, nothingShownText,
  restoreFigures, restoredLine, restoreOne, restoreReducer, shownRecords, type RestoreAction, type RestoreDeps,
} from '../../src/stores/history';

afterEach(() => {
  setLanguage('fr', '');
  setPlatform({ ...defaultPlatform });
});

const entry = (over: Partial<HistoryEntry>): HistoryEntry => ({ id: 1, kind: 'trash', dateUnix: 1_700_000_000, ...over });

describe('history log lines', () => {
  test.each([
    ['scheduled trash run', entry({ auto: true, done: 3, skipped: 1, failed: 0, estimatedBytes: 2048 }), 'Scheduled cleanup', '3 done · 1 skipped · 0 failed', 2048],
    ['stopped deletion', entry({ kind: 'delete', done: 1, skipped: 2, failed: 0, cancelled: true, freedBytes: 512 }), 'Permanent deletion', '1 done · 2 skipped · 0 failed · stopped', 512],
    ['requested counts only when not 0', entry({ kind: 'uninstall', done: 0, requested: 0 }), 'Uninstall', '0 done', null],
    ['requested', entry({ kind: 'archive', done: 2, requested: 3 }), 'Archive', '2 done · 3 requested', null],
    ['emptied Trash', entry({ kind: 'emptyTrash', items: 4, freedBytes: 4096 }), 'Trash emptied', '4 item(s)', 4096],
    ['detail comes first', entry({ kind: 'toolClean', detail: 'npm cache', items: 2 }), 'Tool cleanup', 'npm cache', null],
    ['scan', entry({ kind: 'scan', files: 1200, dirs: 30, allocated: 99, root: '/home/ana' }), 'Scan', '1,200 files · 30 folders', 99],
    ['unknown kind', entry({ kind: 'mystery' }), 'mystery', '', null],
  ])('%s', (_what, e, name, counts, size) => {
    setLanguage('en');
    setPlatform({ ...defaultPlatform, os: 'linux' });
    expect([entryName(e), entryCounts(e), entrySize(e)]).toEqual([name, counts, size]);
  });

  test('the trash kind shows the Trash icon, an unknown kind the generic one; French counts', () => {
    expect([kindInfo('trash').icon, kindInfo('mystery').icon]).toEqual(['trash', 'history']);
    expect(entryCounts(entry({ done: 2, skipped: 0, cancelled: true }))).toBe('2 traité(s) · 0 ignoré(s) · arrêté');
  });

  test('only list-shaped items unfold; one entry is unfolded at a time', () => {
    expect(entryItems(entry({ kind: 'emptyTrash', items: 4 }))).toEqual([]);
    expect(entryItems(entry({ items: [{ path: '/a', outcome: 'done', allocated: 1 }, null as never] }))).toHaveLength(1);
    let s = logReducer(initialLog, { type: 'unfold', id: '1' });
    s = logReducer(s, { type: 'unfold', id: '2' });
    expect(s.open).toBe('2');
    expect(logReducer(s, { type: 'unfold', id: '2' }).open).toBeNull();
    // A failed reload keeps the list.
    s = logReducer(logReducer(s, { type: 'loaded', entries: [entry({})] }), { type: 'failed', error: 'illisible' });
    expect([s.entries?.length, s.error]).toEqual([1, 'illisible']);
  });
});

describe('restore list', () => {
  const rec = (path: string, status: Trashed['status'], allocated = 100): Trashed => ({ path, trashedTo: null, dateUnix: 1, allocated, status });
  const records = [rec('/a', 'inTrash', 10), rec('/b', 'gone'), rec('/c', 'restored'), rec('/d', 'unknown', 5), rec('/e', 'inTrash', 20)];

  test('without the full history, gone and restored items are hidden but still counted', () => {
    expect(shownRecords(records, false).map((r) => r.path)).toEqual(['/a', '/d', '/e']);
    expect(shownRecords(records, true)).toHaveLength(5);
    expect(restoreFigures(records)).toEqual({ restorable: 2, bytes: 30, total: 5 });
    expect(nothingShownText(records)).toMatch(/^Rien à restaurer/);
    expect(nothingShownText([])).toBe('Zembrol n’a encore rien placé dans la Corbeille.');
  });

  test('the success line names the item and its folder with the trailing separator', () => {
    expect(restoredLine('/home/ana/Docs/rapport.pdf', '/home/ana')).toBe('rapport.pdf est de retour dans ~/Docs/.');
    setLanguage('en');
    expect(restoredLine('/srv/x', '/home/ana')).toBe('x is back in /srv/.');
  });

  test('a restore shows the refusal as is and calls nothing after; a success reloads and tells the shell', async () => {
    const refusal = 'Un élément porte déjà ce nom à l’emplacement d’origine : renommez-le ou déplacez-le d’abord.';
    let state = initialRestore;
    const dispatch = (a: RestoreAction) => (state = restoreReducer(state, a));
    const deps: RestoreDeps = {
      trashedItems: vi.fn(async () => [rec('/home/ana/a', 'restored')]),
      restoreItem: vi.fn(async () => Promise.reject(refusal)),
      onRestored: vi.fn(),
    };
    state = restoreReducer(state, { type: 'restored', line: 'old line' });
    await restoreOne(deps, dispatch, rec('/home/ana/a', 'inTrash'), '/home/ana');
    expect(state).toMatchObject({ error: refusal, success: '', restoring: null });
    expect(deps.onRestored).not.toHaveBeenCalled();
    expect(deps.trashedItems).not.toHaveBeenCalled();

    deps.restoreItem = vi.fn(async () => null);
    await restoreOne(deps, dispatch, rec('/home/ana/a', 'unknown'), '/home/ana');
    expect(deps.restoreItem).toHaveBeenCalledWith('/home/ana/a');
    expect(state).toMatchObject({ error: '', success: 'a est de retour dans ~/.', restoring: null, records: [rec('/home/ana/a', 'restored')] });
    expect(deps.onRestored).toHaveBeenCalledTimes(1);
  });
});
