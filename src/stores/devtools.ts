// The developer tools screen's rules that need no window: the storage overview's folders and sizes as the screen
// shows them, the rebuildable folders grouped by ecosystem, the project a `cargo clean` runs in, the editors' ticks
// after an inventory, and the texts of an action's result.
import type { IdeProduct, ToolResult } from '../api';
import { tr } from '../env';
import { formatBytes } from '../format';
import type { OverviewFolder, Rebuildable } from './overview';

/** A size the overview measured: "≥" before a partial measure; no size yet reads "Analyse en cours…" while the
 *  overview runs, else "—". */
export function overviewSize(bytes: number | null, partial: boolean, pending: boolean): string {
  if (bytes === null) return pending ? tr('Analyse en cours…', 'Scanning…') : '—';
  return partial ? `≥ ${formatBytes(bytes)}` : formatBytes(bytes);
}

export interface FolderRow { folder: OverviewFolder; size: string }

/** The known folders, largest first and unmeasured ones last, each with its size text; a missing one reads "Absent". */
export function folderRows(folders: readonly OverviewFolder[], pending: boolean): FolderRow[] {
  return [...folders]
    .sort((a, b) => (b.exists && b.bytes !== null ? b.bytes : -1) - (a.exists && a.bytes !== null ? a.bytes : -1))
    .map((folder) => ({ folder, size: folder.exists ? overviewSize(folder.bytes, folder.partial, pending) : tr('Absent', 'Missing') }));
}

export interface RebuildableGroup { ecosystem: string; bytes: number; folders: Rebuildable[] }

/** Groups by ecosystem, largest total first; folders keep the report's order inside their group. */
export function rebuildableGroups(folders: readonly Rebuildable[]): RebuildableGroup[] {
  const groups = new Map<string, RebuildableGroup>();
  for (const f of folders) {
    const g = groups.get(f.ecosystem) ?? { ecosystem: f.ecosystem, bytes: 0, folders: [] };
    g.bytes += f.bytes;
    g.folders.push(f);
    groups.set(f.ecosystem, g);
  }
  return [...groups.values()].sort((a, b) => b.bytes - a.bytes);
}

/** The project of a `target` folder: its path without the last component and the separator before it. */
export function cargoProject(targetPath: string): string {
  return targetPath.replace(/[\\/]target$/, '');
}

/** Every recommended item of every product, never a protected one. */
export function ideTicks(products: readonly IdeProduct[]): Set<string> {
  const out = new Set<string>();
  for (const p of products)
    for (const i of p.items) if (i.recommended && i.risk?.level !== 'protege') out.add(i.path);
  return out;
}

/** "{title} : terminé{freed}." / "{title}: done{freed}." */
export function actionDoneText(title: string, result: ToolResult): string {
  const freed = result.freedBytes ? tr(`, ${formatBytes(result.freedBytes)} libérés`, `, ${formatBytes(result.freedBytes)} freed`) : '';
  return tr(`${title} : terminé${freed}.`, `${title}: done${freed}.`);
}

/** "{title} : {error}" / "{title}: {error}" */
export function actionFailedText(title: string, error: string): string {
  return tr(`${title} : ${error}`, `${title}: ${error}`);
}
