// The selection basket: the items picked for a cleanup across screens. Its screens and drawer contents come with
// the selection feature; the shell already shows its count and size and prunes it after a cleanup.
import { createStore } from '../store';

export interface SelectedItem {
  path: string;
  allocated: number;
  [k: string]: unknown;
}

export interface SelectionState {
  items: SelectedItem[];
}

export type SelectionAction = { type: 'remove-paths'; paths: string[] };

export function selectionReducer(s: SelectionState, a: SelectionAction): SelectionState {
  switch (a.type) {
    case 'remove-paths': {
      const gone = new Set(a.paths);
      const items = s.items.filter((i) => !gone.has(i.path));
      return items.length === s.items.length ? s : { items };
    }
  }
}

export const selectionTotal = (s: SelectionState) => s.items.reduce((sum, i) => sum + (i.allocated || 0), 0);

export function createSelection() {
  return { store: createStore(selectionReducer, { items: [] } as SelectionState) };
}

export type Selection = ReturnType<typeof createSelection>;
