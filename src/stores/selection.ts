// The selection basket: the items ticked for a cleanup across folders and tabs, in memory only (a reload empties
// it). It removes nothing itself: the drawer hands its items to the cleanup road, and the shell takes the done
// ones out after each cleanup.
import type { Risk } from '../risk';
import { createStore, useStore } from '../store';

/** What the basket keeps of a listed entry; the full entry is stored as it was when ticked. */
export interface SelectedItem {
  path: string;
  name: string;
  /** null for a folder the scan did not measure. */
  allocated: number | null;
  risk: Risk;
  fingerprint: string;
}

export interface SelectionState {
  /** Insertion order; paths are compared exactly, never case-folded. */
  items: SelectedItem[];
  /** Changes with the basket, so a dry run shown for an older basket is discarded. */
  version: number;
}

export type SelectionAction =
  | { type: 'add'; item: SelectedItem }
  | { type: 'add-many'; items: SelectedItem[] }
  | { type: 'remove'; path: string }
  | { type: 'toggle'; item: SelectedItem }
  | { type: 'remove-paths'; paths: string[] }
  | { type: 'clear' };

export const initialSelection: SelectionState = { items: [], version: 0 };

const protectedItem = (item: SelectedItem) => item.risk?.level === 'protege';

export function selectionReducer(s: SelectionState, a: SelectionAction): SelectionState {
  const bump = (items: SelectedItem[]): SelectionState => ({ items, version: s.version + 1 });
  switch (a.type) {
    case 'add':
      if (protectedItem(a.item) || s.items.some((i) => i.path === a.item.path)) return s;
      return bump([...s.items, a.item]);
    case 'add-many': {
      // One pass with a set: ticking every entry of a folder of 100,000 must not compare each with the basket.
      const present = new Set(s.items.map((i) => i.path));
      const added = a.items.filter((i) => !protectedItem(i) && !present.has(i.path) && (present.add(i.path), true));
      return added.length === 0 ? s : bump([...s.items, ...added]);
    }
    case 'remove': {
      const items = s.items.filter((i) => i.path !== a.path);
      return items.length === s.items.length ? s : bump(items);
    }
    // The three below raise the version on every call, changed or not: a click on a box always asks for a new dry run.
    case 'toggle': {
      const present = s.items.some((i) => i.path === a.item.path);
      if (present) return bump(s.items.filter((i) => i.path !== a.item.path));
      return bump(protectedItem(a.item) ? s.items : [...s.items, a.item]);
    }
    case 'remove-paths': {
      const gone = new Set(a.paths);
      return bump(s.items.filter((i) => !gone.has(i.path)));
    }
    case 'clear':
      return bump([]);
  }
}

/** Sum of the sizes; an unmeasured folder counts 0. */
export const selectionTotal = <T extends { allocated?: number | null }>(s: { items: readonly T[] }) =>
  s.items.reduce((sum, i) => sum + (i.allocated || 0), 0);

export const unmeasuredCount = (s: SelectionState) => s.items.filter((i) => i.allocated === null || i.allocated === undefined).length;

export function createSelection() {
  const store = createStore(selectionReducer, initialSelection);
  return {
    store,
    has: (path: string) => store.get().items.some((i) => i.path === path),
    add: (item: SelectedItem) => store.dispatch({ type: 'add', item }),
    addMany: (items: SelectedItem[]) => store.dispatch({ type: 'add-many', items }),
    remove: (path: string) => store.dispatch({ type: 'remove', path }),
    toggle: (item: SelectedItem) => store.dispatch({ type: 'toggle', item }),
    removeMany: (paths: string[]) => store.dispatch({ type: 'remove-paths', paths }),
    clear: () => store.dispatch({ type: 'clear' }),
  };
}

export type Selection = ReturnType<typeof createSelection>;

/** The basket as a component sees it: its items and version, re-rendered on every change, plus its operations. */
export function useSelection(selection: Selection) {
  const s = useStore(selection.store);
  return { items: s.items, version: s.version, ...selection };
}
