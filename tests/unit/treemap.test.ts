import { describe, expect, test } from 'vitest';
import type { Entry } from '../../src/api';
import { entry } from './storageFixtures';
import {
  childCandidates, childLabelled, isNested, keptItems, layoutTiles, legendSums, squarify, tileLabelled, tileTone, treemapNodes,
  type MapNode, type Rect,
} from '../../src/treemap';

type R = [number, number, number, number];
const rounded = (rects: Rect[]): R[] => rects.map((r) => [r.x, r.y, r.w, r.h].map((v) => Math.round(v * 1000) / 1000) as R);

const node = (key: string, value: number, tone: MapNode['tone'] = 'file', children?: MapNode[]): MapNode =>
  ({ key, label: key, value, tone, children });

describe('squarify', () => {
  test('one value fills the whole canvas', () => {
    expect(rounded(squarify([42]))).toEqual([[0, 0, 1000, 420]]);
  });

  test('two equal values give two columns of 500 × 420', () => {
    expect(rounded(squarify([5, 5]))).toEqual([[0, 0, 500, 420], [500, 0, 500, 420]]);
  });

  test('the classic 6, 6, 4, 3, 2, 2, 1 on a 6 × 4 space', () => {
    const rects = squarify([6, 6, 4, 3, 2, 2, 1], 6, 4);
    // (6, 6) a column at the left; (4, 3) a strip on top of the rest; then 2, 2 and 1 each a row of its own.
    expect(rounded(rects)).toEqual([
      [0, 0, 3, 2], [0, 2, 3, 2],
      [3, 0, 1.714, 2.333], [4.714, 0, 1.286, 2.333],
      [3, 2.333, 1.2, 1.667], [4.2, 2.333, 1.2, 1.667],
      [5.4, 2.333, 0.6, 1.667],
    ]);
    expect(rects.reduce((s, r) => s + r.w * r.h, 0)).toBeCloseTo(24, 9);
  });

  test('many uneven values tile the canvas without gaps or overlaps', () => {
    const values = [900, 400, 400, 120, 77, 50, 31, 9, 3, 1];
    const rects = squarify(values);
    expect(rects.reduce((s, r) => s + r.w * r.h, 0)).toBeCloseTo(1000 * 420, 6);
    for (let i = 0; i < rects.length; i++) {
      for (let j = i + 1; j < rects.length; j++) {
        const a = rects[i];
        const b = rects[j];
        const overlapW = Math.min(a.x + a.w, b.x + b.w) - Math.max(a.x, b.x);
        const overlapH = Math.min(a.y + a.h, b.y + b.h) - Math.max(a.y, b.y);
        expect(overlapW > 1e-6 && overlapH > 1e-6).toBe(false);
      }
    }
  });
});

describe('tiles', () => {
  test('only positive values are drawn, largest first, at most 80', () => {
    const items = Array.from({ length: 90 }, (_, i) => node(`n${i}`, i));
    const kept = keptItems(items);
    expect(kept).toHaveLength(80);
    expect(kept[0].key).toBe('n89');
    expect(kept.every((k) => k.value > 0)).toBe(true);
    expect(keptItems([node('a', 0), node('b', 0)])).toEqual([]);
  });

  test.each([
    [150, 95, 2, false], [151, 96, 2, true], [151, 96, 1, false], [400, 95, 5, false],
  ])('a %i × %i tile with %i drawn children nested: %s', (w, h, n, nested) => {
    expect(isNested({ x: 0, y: 0, w, h }, n)).toBe(nested);
  });

  test('labels need more than 70 × 34 on a tile and 80 × 30 on a child; zero-sized children are not drawn', () => {
    expect([tileLabelled({ x: 0, y: 0, w: 70, h: 34 }), tileLabelled({ x: 0, y: 0, w: 71, h: 35 })]).toEqual([false, true]);
    expect([childLabelled({ x: 0, y: 0, w: 80, h: 30 }), childLabelled({ x: 0, y: 0, w: 81, h: 31 })]).toEqual([false, true]);
    const [tile] = layoutTiles([node('t', 10, 'dir', [node('c1', 3), node('c2', 0)])]);
    expect([tile.children.length, tile.nested]).toEqual([1, false]);
  });
});

describe('tones', () => {
  test.each([
    [{ name: 'mp4', kind: 'file', extension: '' }, 'video'],
    [{ name: 'Photo.JPG', kind: 'file', extension: 'jpg' }, 'image'],
    [{ name: 'Logic.app', kind: 'dir', extension: '' }, 'app'],
    [{ name: 'Documents', kind: 'dir', extension: '' }, 'dir'],
    [{ name: 'song.flac', kind: 'file', extension: 'flac' }, 'audio'],
    [{ name: 'backup.tar.gz', kind: 'file', extension: 'gz' }, 'archive'],
    [{ name: 'notes.md', kind: 'file', extension: 'md' }, 'doc'],
    [{ name: 'setup.exe', kind: 'file', extension: 'exe' }, 'app'],
    [{ name: 'data.bin', kind: 'file', extension: 'bin' }, 'file'],
    [{ name: 'kernel.mp4', kind: 'file', extension: 'mp4', risk: { level: 'protege', reason: '' } }, 'protege'],
    [{ name: 'Caches', kind: 'dir', extension: '', risk: { level: 'cache', reason: '' } }, 'cache'],
    [{ name: 'link.mov', kind: 'symlink', extension: '' }, 'video'],
  ] as [Partial<Entry>, string][])('%o → %s', (e, tone) => {
    expect(tileTone(entry(e))).toBe(tone);
  });
});

describe('legend', () => {
  test('a folder adds only what its children leave unexplained; children count under their own tones', () => {
    const rows = legendSums([
      node('docs', 100, 'dir', [node('a.pdf', 60, 'doc'), node('b.mp4', 30, 'video')]),
      node('c.zip', 50, 'archive'),
    ]);
    expect(rows).toEqual([
      { tone: 'doc', bytes: 60 }, { tone: 'archive', bytes: 50 }, { tone: 'video', bytes: 30 }, { tone: 'dir', bytes: 10 },
    ]);
  });

  test('children larger than their folder add nothing of the folder; tones under 0.5 % are left out', () => {
    const rows = legendSums([
      node('dir', 10, 'dir', [node('x', 8, 'image'), node('y', 8, 'image')]),
      node('big', 3000, 'video'),
      node('tiny', 10, 'audio'),
    ]);
    expect(rows.map((r) => r.tone)).toEqual(['video', 'image']);
    expect(rows[1].bytes).toBe(16);
  });
});

describe('child sizes and nodes', () => {
  test('folders of at least 4 % are fetched, largest first, at most the count asked', () => {
    const dirs = Array.from({ length: 10 }, (_, i) => entry({ path: `/d${i}`, kind: 'dir', allocated: 10 + i }));
    const file = entry({ path: '/f', allocated: 1000 });
    // Total 1145: 4 % is 45.8, so no folder qualifies; with a small file it changes.
    expect(childCandidates([...dirs, file])).toEqual([]);
    const exact = [entry({ path: '/a', kind: 'dir', allocated: 4 }), entry({ path: '/b', allocated: 96 })];
    expect(childCandidates(exact)).toEqual(['/a']);
    expect(childCandidates(dirs, 8)).toEqual(['/d9', '/d8', '/d7', '/d6', '/d5', '/d4', '/d3', '/d2']);
    expect(childCandidates([entry({ path: '/big.iso', allocated: 900 })])).toEqual([]);
  });

  test('nodes carry the fetched children only for the folders the map holds', () => {
    const entries = [entry({ path: '/a', name: 'a', kind: 'dir', allocated: null }), entry({ path: '/b.mp4', name: 'b.mp4', extension: 'mp4', allocated: 7 })];
    const nodes = treemapNodes(entries, new Map([['/a', [entry({ path: '/a/x.png', name: 'x.png', extension: 'png', allocated: 3 })]]]));
    expect(nodes).toEqual([
      { key: '/a', label: 'a', value: 0, tone: 'dir', children: [{ key: '/a/x.png', label: 'x.png', value: 3, tone: 'image' }] },
      { key: '/b.mp4', label: 'b.mp4', value: 7, tone: 'video' },
    ]);
  });
});
