// Grouping rules of the large files list.
import type { Entry } from '../api';
import { tr } from '../env';
import { parentPath } from '../paths';

export const MIB = 1048576;
export const LARGE_LIMIT = 500;

export type Grouping = 'none' | 'extension' | 'category' | 'folder';

// Tried in order: "raw" is both a photo and a disk format, and photos come first.
const categories: [() => string, string][] = [
  [() => tr('Vidéos', 'Videos'), 'mov mp4 m4v mkv avi webm'],
  [() => tr('Images', 'Images'), 'jpg jpeg png heic tif tiff raw cr2 nef psd gif'],
  [() => 'Audio', 'mp3 m4a wav aiff flac aac'],
  [() => 'Archives', 'zip tar gz tgz 7z rar xz bz2'],
  [() => tr('Installateurs', 'Installers'), 'dmg pkg iso ipa apk xip'],
  [() => tr('Disques virtuels', 'Virtual disks'), 'raw img vmdk qcow2 vdi sparseimage sparsebundle'],
  [() => tr('Bases de données', 'Databases'), 'sqlite sqlite3 db vscdb realm'],
  [() => 'Documents', 'pdf key pages numbers docx pptx xlsx'],
  [() => tr('Compilation', 'Build output'), 'rlib rmeta o a dylib so node wasm jar pdb dsym'],
];
const categoryLists = categories.map(([label, list]) => [label, new Set(list.split(' '))] as const);

export function fileCategory(extension: string): string {
  for (const [label, set] of categoryLists) if (set.has(extension)) return label();
  return tr('Autres', 'Other');
}

export interface FileGroup { key: string; files: Entry[]; total: number }

export function groupFiles(files: Entry[], by: Grouping): FileGroup[] {
  const total = (list: Entry[]) => list.reduce((s, f) => s + (f.allocated ?? 0), 0);
  if (by === 'none') return [{ key: '', files, total: total(files) }];
  const keyOf = (f: Entry) => {
    if (by === 'extension') return f.extension ? `.${f.extension}` : tr('Sans extension', 'No extension');
    if (by === 'category') return fileCategory(f.extension);
    return parentPath(f.path);
  };
  const groups = new Map<string, Entry[]>();
  for (const f of files) {
    const k = keyOf(f);
    const list = groups.get(k);
    if (list) list.push(f);
    else groups.set(k, [f]);
  }
  return Array.from(groups, ([key, list]) => ({ key, files: list, total: total(list) })).sort((a, b) => b.total - a.total);
}

/** A custom threshold in MiB (a comma reads as the decimal point); null when below 10 MiB or not a number. */
export function customThreshold(text: string): number | null {
  const t = text.trim().replace(',', '.');
  if (t === '') return null;
  const mib = Number(t);
  if (!Number.isFinite(mib) || mib < 10) return null;
  return Math.round(mib * MIB);
}
