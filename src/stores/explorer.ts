// The explorer's list rules: filtering, sorting, the rows a windowed list draws and which entries a removal acts
// on. Kept apart from the screen so they run over large listings without the DOM and can be checked directly.
import type { Entry } from '../api';
import { bridge } from '../bridge';

export type SortKey = 'size' | 'name' | 'date' | 'type';
export interface Sort { key: SortKey; dir: 1 | -1 }
export interface Filters { name: string; minSize: number; ageDays: number; showHidden: boolean }

export const initialSort: Sort = { key: 'size', dir: -1 };
export const initialFilters: Filters = { name: '', minSize: 0, ageDays: 0, showHidden: true };

/** True when the filters leave nothing out. */
export const keepsAll = (f: Filters) => !f.name.trim() && f.showHidden && f.minSize <= 0 && f.ageDays <= 0;

export function filterEntries(entries: Entry[], f: Filters, nowSeconds: number): Entry[] {
  const q = f.name.trim().toLowerCase();
  // Nothing left out: the listing itself, whose name orders are already made.
  if (keepsAll(f)) return entries;
  const byExt = q.startsWith('.');
  const cutoff = nowSeconds - f.ageDays * 86400;
  return entries.filter((e) => {
    if (!f.showHidden && e.hidden) return false;
    if (q) {
      if (byExt ? q !== `.${e.extension}` : !e.name.toLowerCase().includes(q)) return false;
    }
    if (f.minSize > 0 && (e.allocated ?? 0) < f.minSize) return false;
    if (f.ageDays > 0 && (e.modifiedUnix ?? nowSeconds) > cutoff) return false;
    return true;
  });
}

const plain = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

// The place of each entry of a listing in an order of its names, made once per listing and order: a sort then
// compares numbers, where comparing the names themselves (with a collator, or even as plain text) is what makes a
// large folder slow. Names the order finds equal share a place.
const nameRanks = new WeakMap<Entry[], Map<string, Float64Array>>();

function rankOfNames(all: Entry[], order: string, compare: (a: string, b: string) => number): Float64Array {
  let ranks = nameRanks.get(all);
  if (!ranks) nameRanks.set(all, (ranks = new Map()));
  const cached = ranks.get(order);
  if (cached) return cached;
  const rank = (order === 'plain' && givenPlainRank(all)) || computedRank(all, compare);
  ranks.set(order, rank);
  return rank;
}

function computedRank(all: Entry[], compare: (a: string, b: string) => number): Float64Array {
  const sorted = all.map((_, i) => i).sort((a, b) => compare(all[a].name, all[b].name));
  const rank = new Float64Array(all.length);
  sorted.forEach((index, i) => {
    rank[index] = i > 0 && compare(all[sorted[i - 1]].name, all[index].name) === 0 ? rank[sorted[i - 1]] : i;
  });
  return rank;
}

/** The entries in the order of `key` (whole numbers below `range`), in one pass; equal keys keep their order. */
function countingOrder(key: ArrayLike<number>, range: number): Uint32Array {
  const start = new Uint32Array(range + 1);
  for (let i = 0; i < key.length; i++) start[key[i] + 1]++;
  for (let k = 0; k < range; k++) start[k + 1] += start[k];
  const order = new Uint32Array(key.length);
  for (let i = 0; i < key.length; i++) order[start[key[i]]++] = i;
  return order;
}

/**
 * The plain name order the window's backend gave with the listing, when it is the one computedRank would make:
 * checked in one pass, since the backend orders names by their code points where the page compares UTF-16 units.
 */
function givenPlainRank(all: Entry[]): Float64Array | null {
  const given = bridge()?.nameOrder?.(all);
  const n = all.length;
  if (!given || given.length !== n) return null;
  for (let i = 0; i < n; i++) if (given[i] >= n) return null;
  const order = countingOrder(given, n);
  for (let k = 0; k < n; k++) {
    const here = order[k];
    const same = k > 0 && plain(all[order[k - 1]].name, all[here].name) === 0;
    if (k > 0 && !same && plain(all[order[k - 1]].name, all[here].name) > 0) return null;
    if (given[here] !== (same ? given[order[k - 1]] : k)) return null;
  }
  return Float64Array.from(given);
}

/** The rank of each of `entries` (taken from `all`) in the order of `rank`, which is by entry of `all`. */
function ranksOf(entries: Entry[], all: Entry[], rank: Float64Array): Float64Array {
  if (entries === all) return rank;
  const at = new Map<Entry, number>();
  all.forEach((e, i) => at.set(e, i));
  return Float64Array.from(entries, (e) => rank[at.get(e) ?? 0]);
}

/** One number per entry whose order is the sort key's order; `type` needs two (kind, then extension). */
function sortKeys(entries: Entry[], key: SortKey, lang: string, all: Entry[]): Float64Array {
  const keys = new Float64Array(entries.length);
  switch (key) {
    case 'size':
      entries.forEach((e, i) => (keys[i] = e.allocated ?? -1));
      break;
    case 'date':
      entries.forEach((e, i) => (keys[i] = e.modifiedUnix ?? 0));
      break;
    case 'name': {
      const collator = new Intl.Collator(lang, { numeric: true, sensitivity: 'base' });
      return ranksOf(entries, all, rankOfNames(all, `name ${lang}`, collator.compare));
    }
    case 'type': {
      // Folders first; then entries of one kind by extension in plain text order.
      const exts = [...new Set(entries.map((e) => e.extension))].sort(plain);
      const extRank = new Map(exts.map((x, i) => [x, i]));
      const kindRank = (k: string) => (k === 'dir' ? 0 : k === 'file' ? 1 : 2);
      entries.forEach((e, i) => (keys[i] = kindRank(e.kind) * (exts.length + 1) + (extRank.get(e.extension) ?? 0)));
      break;
    }
  }
  return keys;
}

/**
 * The entries in the order of the sort, ties broken by the names in plain ascending order. The keys, and the plain
 * order of the names, are worked out once per entry, so a sort of a large folder compares numbers. `all` is the
 * whole listing the entries were taken from (the name orders are made once for it).
 */
export function sortEntries(entries: Entry[], sort: Sort, lang: string, all: Entry[] = entries): Entry[] {
  const n = entries.length;
  const keys = sortKeys(entries, sort.key, lang, all);
  const ties = ranksOf(entries, all, rankOfNames(all, 'plain', plain));
  // The entries in name order first; then each gets one whole number, its key's place among the distinct keys
  // (reversed when descending) times n plus its place in name order, and one sort of plain numbers does the rest.
  const byName = countingOrder(ties, all.length);
  const distinct = Float64Array.from(keys).sort();
  let u = 0;
  for (let i = 0; i < n; i++) if (i === 0 || distinct[i] !== distinct[u - 1]) distinct[u++] = distinct[i];
  const combined = new Float64Array(n);
  for (let p = 0; p < n; p++) {
    const key = keys[byName[p]];
    let lo = 0;
    let hi = u - 1;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (distinct[mid] < key) lo = mid + 1;
      else hi = mid;
    }
    combined[p] = (sort.dir === 1 ? lo : u - 1 - lo) * n + p;
  }
  combined.sort();
  const out = new Array<Entry>(n);
  for (let k = 0; k < n; k++) out[k] = entries[byName[combined[k] % n]];
  return out;
}

/** The list's header, in order: each column's texts and the key a click on it sorts by (none: not sortable). */
export const columns: { fr: string; en: string; sort: SortKey | null }[] = [
  { fr: 'Nom', en: 'Name', sort: 'name' },
  { fr: 'Taille', en: 'Size', sort: 'size' },
  { fr: 'Contenu', en: 'Contents', sort: null },
  { fr: 'Modifié', en: 'Modified', sort: 'date' },
  // It shows each entry's risk badge; a click orders the listing by type of item.
  { fr: 'Risque', en: 'Risk', sort: 'type' },
];

/** A click on a header: the same key flips the direction; a new key starts ascending for names only. */
export function nextSort(current: Sort, key: SortKey): Sort {
  if (current.key === key) return { key, dir: current.dir === 1 ? -1 : 1 };
  return { key, dir: key === 'name' ? 1 : -1 };
}

/** Every row of the list has this height, so the rows in view follow from the scroll position alone. */
export const ROW_HEIGHT = 38;
/** Beyond this the list's own height is capped (an engine draws no box much taller) and scrolling is scaled. */
export const MAX_LIST_HEIGHT = 12_000_000;

export interface RowWindow {
  /** Height of the scrolled content. */
  height: number;
  /** Rows first (included) to last (excluded) are drawn... */
  first: number;
  last: number;
  /** ...the first of them at this offset from the top of the content. */
  top: number;
}

/**
 * The rows a list of `total` rows draws when scrolled `offset` px down in a viewport `viewport` px high, with
 * `overscan` more rows on each side. Past MAX_LIST_HEIGHT the scroll range maps proportionally onto the rows, so
 * the end of the scroll range still shows the last row at the bottom.
 */
/** Rows drawn beyond each edge of the viewport. */
export const OVERSCAN = 6;

/** The most rows a window of a viewport `viewport` px high draws at once. */
export const rowsDrawn = (viewport: number, rowHeight = ROW_HEIGHT) => Math.ceil(Math.max(0, viewport) / rowHeight) + 1 + 2 * OVERSCAN;

export function rowWindow(total: number, offset: number, viewport: number, overscan = OVERSCAN, rowHeight = ROW_HEIGHT): RowWindow {
  const full = total * rowHeight;
  const height = Math.min(full, MAX_LIST_HEIGHT);
  const range = Math.max(0, height - viewport);
  const at = Math.max(0, Math.min(offset, range));
  // The fractional row at the top of the viewport.
  const exact = full <= MAX_LIST_HEIGHT || range === 0 ? at / rowHeight : (at / range) * Math.max(0, total - viewport / rowHeight);
  // The epsilon keeps a row put at the top by offsetOfRow from reading as the one before it.
  const firstSeen = Math.min(Math.max(0, total - 1), Math.floor(exact + 1e-6));
  const seenTop = at - (exact - firstSeen) * rowHeight;
  const first = Math.max(0, firstSeen - overscan);
  const last = Math.min(total, firstSeen + Math.ceil(viewport / rowHeight) + 1 + overscan);
  return { height, first, last, top: seenTop - (firstSeen - first) * rowHeight };
}

/** The scroll offset that puts row `index` at the top of the viewport (the inverse of rowWindow). */
export function offsetOfRow(index: number, total: number, viewport: number, rowHeight = ROW_HEIGHT): number {
  const full = total * rowHeight;
  if (full <= MAX_LIST_HEIGHT) return index * rowHeight;
  const rows = Math.max(1, total - viewport / rowHeight);
  return (Math.min(index, rows) / rows) * (MAX_LIST_HEIGHT - viewport);
}

/**
 * What a trash or delete action started from an entry acts on. An entry outside the basket acts alone (nothing
 * when protected). Otherwise the basket's entries among those the list shows (all of it, scrolled or not; in the
 * map, only the drawn tiles).
 */
export function removalTargets(entry: Entry | undefined, visible: Entry[], has: (path: string) => boolean): Entry[] {
  if (entry && !has(entry.path)) return entry.risk?.level === 'protege' ? [] : [entry];
  return visible.filter((e) => has(e.path));
}

/** Arrow keys walk the whole shown list, stopping at its ends; with no focus both land on the first entry. */
export function moveFocus(list: Entry[], focus: string | null, step: 1 | -1): string | null {
  if (list.length === 0) return focus;
  const i = focus === null ? -1 : list.findIndex((e) => e.path === focus);
  if (i < 0) return list[0].path;
  return list[Math.max(0, Math.min(list.length - 1, i + step))].path;
}

export type Exclusion = 'stop' | 'add' | 'inside';

/** The exclusion item of the menu: "stop" for an excluded folder itself, "inside" (disabled) below one. */
export function exclusionState(path: string, exclusions: string[], isExcluded: (p: string) => boolean): Exclusion {
  if (exclusions.includes(path)) return 'stop';
  return isExcluded(path) ? 'inside' : 'add';
}

/** Keeps a menu inside the window with an 8 px margin once its size is known. */
export function clampMenu(x: number, y: number, w: number, h: number, winW: number, winH: number) {
  return { x: Math.max(8, Math.min(x, winW - w - 8)), y: Math.max(8, Math.min(y, winH - h - 8)) };
}
