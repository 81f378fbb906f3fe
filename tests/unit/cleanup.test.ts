import { afterEach, describe, expect, test, vi } from 'vitest';
import type { CleanupEvent, CleanupReport, ItemResult, Simulation, SimulatedItem } from '../../src/api';
import { setLanguage } from '../../src/env';
import {
  allowedFacts, concerns, confirmationMatches, createCleanup, distinctWarnings, donePaths, itemsToSend, progressPercent,
  type CleanupDeps,
} from '../../src/stores/cleanup';
import { initialPanel, panelReducer } from '../../src/stores/cleanupPanel';
import { emptiedTexts, remainingWait, trashSummary, canEmpty } from '../../src/stores/cleanupTrash';
import { createSelection } from '../../src/stores/selection';

afterEach(() => setLanguage('fr', ''));

type DistributiveOmit<T, K extends keyof T> = T extends unknown ? Omit<T, K> : never;

const result = (path: string, outcome: ItemResult['outcome'], allocated = 0): ItemResult =>
  ({ path, outcome, message: outcome === 'done' ? null : 'Annulé avant traitement.', allocated });
const report = (items: ItemResult[], action: 'trash' | 'delete' = 'trash'): CleanupReport => ({
  action,
  done: items.filter((i) => i.outcome === 'done').length,
  skipped: items.filter((i) => i.outcome === 'skipped').length,
  failed: items.filter((i) => i.outcome === 'failed').length,
  cancelled: false,
  estimatedBytes: 0,
  freedBytes: null,
  freeBefore: null,
  freeAfter: null,
  items,
});
const simItem = (path: string, allowed: boolean, over: Partial<SimulatedItem> = {}): SimulatedItem => ({
  path, allowed, refusal: allowed ? null : 'Refusé.', risk: allowed ? { level: 'cache', reason: 'cache', cloud: false } : null,
  isDir: false, allocated: allowed ? 100 : null, files: null, warnings: [], ...over,
});
const simulation = (items: SimulatedItem[]): Simulation => ({
  action: 'trash', items, allowed: items.filter((i) => i.allowed).length, refused: items.filter((i) => !i.allowed).length,
  allowedBytes: 0, allowedFiles: 0,
});

function runner(over: Partial<CleanupDeps> = {}) {
  let id = 1000;
  const deps: CleanupDeps = {
    native: true,
    browserOnlyText: () => 'navigateur',
    nextJobId: () => ++id,
    simulateCleanup: vi.fn(async () => simulation([])),
    startCleanup: vi.fn(async () => null),
    cancelCleanup: vi.fn(async () => null),
    onReport: vi.fn(),
    ...over,
  };
  return { deps, c: createCleanup(deps) };
}

describe('cleanup runner', () => {
  test('follows only its current operation: stale item and done events of a superseded run are ignored', async () => {
    const seen: (CleanupReport | null)[] = [];
    const { deps, c } = runner();
    deps.onReport = vi.fn(() => seen.push(c.store.get().report));
    const items = [{ path: '/a', fingerprint: 'fa' }, { path: '/b', fingerprint: 'fb' }];
    await c.start(items, 'trash', '');
    const first = c.store.get().currentId;
    await c.start(items, 'delete', 'SUPPRIMER');
    const second = c.store.get().currentId;
    expect(second).toBeGreaterThan(first);
    expect(deps.startCleanup).toHaveBeenLastCalledWith(items, 'delete', 'SUPPRIMER', second);

    const ev = (opId: number, e: DistributiveOmit<CleanupEvent, 'opId'>) => c.onEvent({ opId, ...e } as CleanupEvent);
    ev(first, { kind: 'item', index: 0, result: result('/a', 'done') });
    ev(first, { kind: 'done', report: report([result('/a', 'done'), result('/b', 'skipped')]) });
    expect(c.store.get().running?.results).toEqual([]);
    expect(deps.onReport).not.toHaveBeenCalled();

    ev(second, { kind: 'item', index: 0, result: result('/a', 'done', 10) });
    expect(progressPercent(c.store.get().running!)).toBe(50);
    const final = report([result('/a', 'done', 10), result('/b', 'failed')], 'delete');
    ev(second, { kind: 'done', report: final });
    expect(c.store.get()).toMatchObject({ currentId: 0, running: null, report: final });
    // The callback sees the state already holding the report, and runs once.
    expect(seen).toEqual([final]);
    ev(second, { kind: 'done', report: final });
    expect(deps.onReport).toHaveBeenCalledTimes(1);
  });

  test('a run missing from the history keeps the backend sentence with its report until the next start', async () => {
    const { c } = runner();
    await c.start([{ path: '/a', fingerprint: 'f' }], 'trash', '');
    const opId = c.store.get().currentId;
    const missing = 'Cette opération n’a pas pu être inscrite dans l’historique : No space left on device (os error 28)';
    c.onEvent({ opId, kind: 'done', report: report([result('/a', 'done')]), journalError: missing });
    expect(c.store.get()).toMatchObject({ running: null, journalError: missing });
    await c.start([{ path: '/b', fingerprint: 'f' }], 'trash', '');
    expect(c.store.get().journalError).toBe('');
    c.onEvent({ opId: c.store.get().currentId, kind: 'done', report: report([result('/b', 'done')]) });
    expect(c.store.get()).toMatchObject({ journalError: '', report: { done: 1 } });
  });

  test('a refused start shows the backend sentence and leaves nothing running; cancel waits for the done event', async () => {
    const refusal = 'Saisissez « SUPPRIMER » pour confirmer la suppression définitive.';
    const { deps, c } = runner({ startCleanup: vi.fn(async () => Promise.reject(refusal)) });
    await c.start([{ path: '/a', fingerprint: 'f' }], 'delete', 'supprimer');
    expect(c.store.get()).toMatchObject({ currentId: 0, running: null, error: refusal });

    deps.startCleanup = vi.fn(async () => null);
    const ok = createCleanup(deps);
    await ok.start([{ path: '/a', fingerprint: 'f' }], 'trash', '');
    ok.cancel();
    expect(deps.cancelCleanup).toHaveBeenCalledTimes(1);
    expect(ok.store.get().running).not.toBeNull();
    ok.clear();
    expect(ok.store.get().running).not.toBeNull();
  });

  test('outside the application window nothing is sent and the browser-only text is the error', async () => {
    const { deps, c } = runner({ native: false });
    await c.start([{ path: '/a', fingerprint: 'f' }], 'trash', '');
    await expect(c.simulate([], 'trash')).rejects.toBe('navigateur');
    expect(deps.startCleanup).not.toHaveBeenCalled();
    expect(deps.simulateCleanup).not.toHaveBeenCalled();
    expect(c.store.get()).toMatchObject({ running: null, error: 'navigateur' });
  });

  test('after a run with one skipped item the basket keeps exactly that item', () => {
    const sel = createSelection();
    for (const p of ['/a', '/b', '/c']) sel.add({ path: p, name: p, allocated: 1, risk: { level: 'cache', reason: '' }, fingerprint: p });
    const r = report([result('/a', 'done'), result('/b', 'skipped'), result('/c', 'done')]);
    sel.removeMany(donePaths(r));
    expect(sel.store.get().items.map((i) => i.path)).toEqual(['/b']);
  });
});

describe('cleanup rules', () => {
  test.each([
    ['fr', 'SUPPRIMER', true],
    ['fr', 'supprimer', false],
    ['fr', 'Supprimer', false],
    ['fr', ' SUPPRIMER', false],
    ['fr', 'SUPPRIMER ', false],
    ['fr', 'DELETE', false],
    ['en', 'DELETE', true],
    ['en', 'delete', false],
    ['en', 'SUPPRIMER', false],
    ['en', '', false],
  ] as const)('in %s, typing "%s" confirms: %s', (lang, typed, ok) => {
    setLanguage(lang);
    expect(confirmationMatches(typed)).toBe(ok);
  });

  test('only allowed items are sent, in the dry run\'s order, with the fingerprints of the list they came from', () => {
    const list = [{ path: '/a', fingerprint: 'fa' }, { path: '/b', fingerprint: 'fb' }, { path: '/c', fingerprint: 'fc' }];
    const sim = simulation([simItem('/c', true), simItem('/a', false), simItem('/b', true), simItem('/elsewhere', true)]);
    expect(itemsToSend(sim, list)).toEqual([{ path: '/c', fingerprint: 'fc' }, { path: '/b', fingerprint: 'fb' }]);
  });

  test('a report concerns a panel through its current items or through what it sent before', () => {
    const sent = new Set(['/gone']);
    expect(concerns(['/gone'], [], sent)).toBe(true);
    expect(concerns(['/x', '/a'], [{ path: '/a', fingerprint: '' }], new Set())).toBe(true);
    expect(concerns(['/other'], [{ path: '/a', fingerprint: '' }], sent)).toBe(false);
  });

  test('warnings are flattened once in order of appearance; cloud and personal counts come from allowed items', () => {
    const sim = simulation([
      simItem('/a', true, { warnings: ['Dossier', 'Git'], risk: { level: 'personnel', reason: 'r', cloud: true } }),
      simItem('/b', true, { warnings: ['Git', 'Cloud'] }),
      simItem('/c', false, { warnings: ['ignored'], risk: { level: 'personnel', reason: 'r', cloud: true } }),
    ]);
    expect(distinctWarnings(sim)).toEqual(['Dossier', 'Git', 'Cloud']);
    expect(allowedFacts(sim)).toEqual({ cloud: 1, personal: 1 });
  });

  test('progress rounds to whole per cent and never divides by zero', () => {
    const r = (n: number, total: number) => ({ action: 'trash' as const, total, paths: [], results: Array(n).fill(result('/x', 'done')) });
    expect([progressPercent(r(1, 3)), progressPercent(r(2, 3)), progressPercent(r(0, 0))]).toEqual([33, 67, 0]);
  });
});

describe('cleanup panel state', () => {
  const sim = simulation([simItem('/a', true)]);

  test('a new list version discards the dry run and an open confirmation; a stale answer is dropped', () => {
    let s = initialPanel(1);
    s = panelReducer(s, { type: 'simulate' });
    s = panelReducer(s, { type: 'simulated', version: 1, sim });
    s = panelReducer(s, { type: 'confirm', action: 'delete' });
    s = panelReducer(s, { type: 'type', text: 'SUPPR' });
    s = panelReducer(s, { type: 'version', version: 2 });
    expect([s.dryRun, s.confirming, s.typed]).toEqual([null, null, '']);
    s = panelReducer(s, { type: 'simulate' });
    s = panelReducer(s, { type: 'version', version: 3 });
    s = panelReducer(s, { type: 'simulated', version: 2, sim });
    expect([s.dryRun, s.simulating]).toEqual([null, false]);
  });

  test('confirming remembers every path sent, closes the confirmation and discards the dry run', () => {
    let s = panelReducer(initialPanel(0), { type: 'simulated', version: 0, sim });
    s = panelReducer(s, { type: 'confirm', action: 'trash' });
    s = panelReducer(s, { type: 'sent', paths: ['/a'] });
    s = panelReducer(s, { type: 'sent', paths: ['/b'] });
    expect([Array.from(s.sent), s.dryRun, s.confirming]).toEqual([['/a', '/b'], null, null]);
    // Without a dry run there is nothing to confirm.
    expect(panelReducer(s, { type: 'confirm', action: 'trash' }).confirming).toBeNull();
  });
});

describe('Trash panel texts', () => {
  test.each([
    [null, 'Contenu inconnu', true],
    [{ bytes: null, items: null }, 'Contenu inconnu', true],
    [{ bytes: 0, items: 0 }, '0 élément(s) · 0 octets', false],
    [{ bytes: null, items: 3 }, '3 élément(s)', true],
    [{ bytes: 1536, items: 1200 }, '1\u202f200 élément(s) · 1,5 Kio', true],
  ] as const)('%j reads "%s"; can be emptied: %s', (info, text, enabled) => {
    expect(trashSummary(info).replace(/\s/g, ' ')).toBe(text.replace(/\s/g, ' '));
    expect(canEmpty(info, false)).toBe(enabled);
    expect(canEmpty(info, true)).toBe(false);
  });

  test('an already empty Trash and a real emptying, in English; the sweeper stays 1400 ms', () => {
    setLanguage('en');
    expect(emptiedTexts({ freedBytes: 0, items: 0 })).toEqual({ badge: 'Already empty', line: 'The Trash was already empty.' });
    expect(emptiedTexts({ freedBytes: 2048, items: 4 })).toEqual({ badge: '2 KiB freed', line: 'Trash emptied: 2 KiB freed on disk.' });
    expect([remainingWait(1000, 1200), remainingWait(1000, 3000)]).toEqual([1200, 0]);
  });
});
