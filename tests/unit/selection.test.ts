import { describe, expect, test } from 'vitest';
import type { Risk } from '../../src/risk';
import { createSelection, selectionTotal, unmeasuredCount, type SelectedItem } from '../../src/stores/selection';

const risk = (level: Risk['level']): Risk => ({ level, reason: `raison ${level}`, cloud: false });
const entry = (path: string, allocated: number | null = 1024, level: Risk['level'] = 'cache'): SelectedItem => ({
  path, name: path.split('/').pop() ?? path, allocated, risk: risk(level), fingerprint: `0:1:2:${path.length}`,
});

describe('selection basket', () => {
  test('add keeps the first entry of a path, refuses protected items, and only a change raises the version', () => {
    const sel = createSelection();
    sel.add(entry('/home/ana/a.iso', 10));
    const v1 = sel.store.get().version;
    sel.add(entry('/home/ana/a.iso', 99));
    sel.add(entry('/home/ana/.ssh', 5, 'protege'));
    expect(sel.store.get().items.map((i) => [i.path, i.allocated])).toEqual([['/home/ana/a.iso', 10]]);
    expect(sel.store.get().version).toBe(v1);
    // Paths are exact texts: a different letter case is a different item.
    sel.add(entry('/home/ana/A.iso'));
    expect(sel.has('/home/ana/A.iso')).toBe(true);
    expect(sel.store.get().version).toBe(v1 + 1);
  });

  test('remove of an absent path changes nothing; toggle, removeMany and clear always raise the version', () => {
    const sel = createSelection();
    sel.add(entry('/a'));
    sel.add(entry('/b'));
    const before = sel.store.get();
    sel.remove('/nope');
    expect(sel.store.get()).toBe(before);

    const steps: [string, () => void, string[]][] = [
      ['toggle out', () => sel.toggle(entry('/a')), ['/b']],
      ['toggle in', () => sel.toggle(entry('/a')), ['/b', '/a']],
      ['toggle protected', () => sel.toggle(entry('/p', 1, 'protege')), ['/b', '/a']],
      ['removeMany with an absent path', () => sel.removeMany(['/zzz']), ['/b', '/a']],
      ['removeMany', () => sel.removeMany(['/a', '/zzz']), ['/b']],
      ['clear', () => sel.clear(), []],
      ['clear again', () => sel.clear(), []],
    ];
    for (const [what, step, paths] of steps) {
      const v = sel.store.get().version;
      step();
      expect(sel.store.get().items.map((i) => i.path), what).toEqual(paths);
      expect(sel.store.get().version, what).toBe(v + 1);
    }
  });

  test('two measured 1 KiB files and an unmeasured folder: 2 KiB and one unmeasured', () => {
    const sel = createSelection();
    sel.add(entry('/x/1', 1024));
    sel.add(entry('/x/2', 1024));
    sel.add(entry('/x/dir', null));
    expect(selectionTotal(sel.store.get())).toBe(2048);
    expect(unmeasuredCount(sel.store.get())).toBe(1);
  });
});
