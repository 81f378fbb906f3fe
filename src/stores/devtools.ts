// The developer tools screen's rules that need no window: the rebuildable folders grouped by ecosystem, the
// project a `cargo clean` runs in, the editors' ticks after an inventory, and the texts of an action's result.
import type { IdeProduct, ToolResult } from '../api';
import { tr } from '../env';
import { formatBytes } from '../format';

export interface RebuildableRecord {
  project: string; path: string; kind: string; ecosystem: string; bytes: number; partial: boolean; modifiedUnix: number;
}

export interface RebuildableGroup { ecosystem: string; bytes: number; folders: RebuildableRecord[] }

/** Groups by ecosystem, largest total first; folders keep the report's order inside their group. */
export function rebuildableGroups(folders: readonly RebuildableRecord[]): RebuildableGroup[] {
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
