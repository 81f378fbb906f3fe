// The explorer's list rules: filtering, sorting, paging and which entries a removal acts on. Kept apart from the
// screen so they run over large listings without the DOM and can be checked directly.
import type { Entry } from '../api';

export type SortKey = 'size' | 'name' | 'date' | 'type' | 'risk';
export interface Sort { key: SortKey; dir: 1 | -1 }
export interface Filters { name: string; minSize: number; ageDays: number; showHidden: boolean }

export const PAGE = 300;
export const initialSort: Sort = { key: 'size', dir: -1 };
export const initialFilters: Filters = { name: '', minSize: 0, ageDays: 0, showHidden: true };

export function filterEntries(entries: Entry[], f: Filters, nowSeconds: number): Entry[] {
  const q = f.name.trim().toLowerCase();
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

// Risk order from what may go without a thought to what must stay.
const riskRank: Record<string, number> = { cache: 0, prudence: 1, personnel: 2, protege: 3 };
const plain = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

export function compareBy(key: SortKey, lang: string): (a: Entry, b: Entry) => number {
  switch (key) {
    case 'size':
      return (a, b) => (a.allocated ?? -1) - (b.allocated ?? -1);
    case 'date':
      return (a, b) => (a.modifiedUnix ?? 0) - (b.modifiedUnix ?? 0);
    case 'type':
      return (a, b) => {
        if (a.kind === b.kind) return plain(a.extension, b.extension);
        if (a.kind === 'dir') return -1;
        if (b.kind === 'dir') return 1;
        return plain(a.kind, b.kind);
      };
    case 'risk':
      return (a, b) => (riskRank[a.risk?.level] ?? 1.5) - (riskRank[b.risk?.level] ?? 1.5);
    case 'name': {
      // One collator for the whole sort: creating it per comparison is what makes large folders slow.
      const collator = new Intl.Collator(lang, { numeric: true, sensitivity: 'base' });
      return (a, b) => collator.compare(a.name, b.name);
    }
  }
}

export function sortEntries(entries: Entry[], sort: Sort, lang: string): Entry[] {
  const by = compareBy(sort.key, lang);
  return entries.slice().sort((a, b) => by(a, b) * sort.dir || plain(a.name, b.name));
}

/** A click on a header: the same key flips the direction; a new key starts ascending for names only. */
export function nextSort(current: Sort, key: SortKey): Sort {
  if (current.key === key) return { key, dir: current.dir === 1 ? -1 : 1 };
  return { key, dir: key === 'name' ? 1 : -1 };
}

/** How many rows are drawn: the page length, stretched by whole pages so that the focused row is among them. */
export function drawnCount(total: number, pageLength: number, focusIndex: number): number {
  let n = pageLength;
  if (focusIndex >= n) n = (Math.floor(focusIndex / PAGE) + 1) * PAGE;
  return Math.min(total, n);
}

/**
 * What a trash or delete action started from an entry acts on. An entry outside the basket acts alone (nothing
 * when protected). Otherwise only the basket's entries among those the user can see now: a removal never reaches
 * ticked rows that are scrolled beyond the drawn page or hidden by the map.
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
