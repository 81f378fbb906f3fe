// State of one inline cleanup panel: its dry run, the confirmation being filled in, and every path it has ever
// sent (so its report stays visible after the cleaned items left the list).
import type { CleanupAction, Simulation } from '../api';

export interface PanelState {
  /** The list version the panel was last told about; a dry run is only valid for the version it was run on. */
  version: number;
  dryRun: Simulation | null;
  simulating: boolean;
  error: string;
  confirming: CleanupAction | null;
  typed: string;
  sent: ReadonlySet<string>;
}

export const initialPanel = (version: number): PanelState => ({
  version, dryRun: null, simulating: false, error: '', confirming: null, typed: '', sent: new Set(),
});

export type PanelAction =
  | { type: 'version'; version: number }
  | { type: 'simulate' }
  | { type: 'simulated'; version: number; sim: Simulation }
  | { type: 'simulate-failed'; version: number; error: string }
  | { type: 'close-dry-run' }
  | { type: 'confirm'; action: CleanupAction }
  | { type: 'close-confirm' }
  | { type: 'type'; text: string }
  | { type: 'sent'; paths: string[] };

export function panelReducer(s: PanelState, a: PanelAction): PanelState {
  switch (a.type) {
    case 'version':
      // A changed list or selection always needs a new dry run, whatever was open.
      return a.version === s.version ? s : { ...s, version: a.version, dryRun: null, confirming: null, typed: '' };
    case 'simulate':
      return { ...s, simulating: true, error: '' };
    case 'simulated':
      // An answer for a list that has changed since is stale: dropped.
      return { ...s, simulating: false, dryRun: a.version === s.version ? a.sim : s.dryRun };
    case 'simulate-failed':
      return { ...s, simulating: false, error: a.version === s.version ? a.error : s.error };
    case 'close-dry-run':
      return { ...s, dryRun: null, confirming: null, typed: '' };
    case 'confirm':
      return s.dryRun ? { ...s, confirming: a.action, typed: '' } : s;
    case 'close-confirm':
      return { ...s, confirming: null, typed: '' };
    case 'type':
      return { ...s, typed: a.text };
    case 'sent': {
      const sent = new Set(s.sent);
      a.paths.forEach((p) => sent.add(p));
      return { ...s, sent, confirming: null, typed: '', dryRun: null };
    }
  }
}
