// Size-map layout and colouring, kept free of the DOM so the geometry can be checked exactly.
import type { Entry } from './api';
import { tr } from './env';

export const CANVAS_W = 1000;
export const CANVAS_H = 420;
export const MAX_TILES = 80;
export const MAX_CHILDREN = 30;
export const BAND = 22;

export type Tone = 'dir' | 'protege' | 'cache' | 'video' | 'image' | 'audio' | 'archive' | 'app' | 'doc' | 'file';

export interface MapNode {
  key: string;
  label: string;
  value: number;
  tone: Tone;
  children?: MapNode[];
}

export interface Rect { x: number; y: number; w: number; h: number }

export const toneColours: Record<Tone, string> = {
  dir: '#1d8a7b',
  protege: '#8a9a9a',
  cache: '#c98a2e',
  video: '#7a5bd6',
  image: '#cf5d8e',
  audio: '#3f9fd6',
  archive: '#8f6a45',
  app: '#2f6fd6',
  doc: '#3f9a68',
  file: '#5b7fd6',
};

export function toneLabel(tone: Tone): string {
  switch (tone) {
    case 'dir': return tr('Dossiers', 'Folders');
    case 'protege': return tr('Système et protégé', 'System and protected');
    case 'cache': return tr('Caches récupérables', 'Recoverable caches');
    case 'video': return tr('Vidéos', 'Videos');
    case 'image': return tr('Images', 'Images');
    case 'audio': return tr('Audio', 'Audio');
    case 'archive': return tr('Archives et images disque', 'Archives and disk images');
    case 'app': return tr('Applications', 'Applications');
    case 'doc': return tr('Documents', 'Documents');
    case 'file': return tr('Autres fichiers', 'Other files');
  }
}

const families: [Tone, string][] = [
  ['video', 'mp4 mov mkv avi m4v webm wmv flv mpg mpeg 3gp mts'],
  ['image', 'jpg jpeg png heic heif gif tif tiff raw cr2 cr3 nef arw dng psd webp svg bmp'],
  ['audio', 'mp3 m4a wav flac aac ogg aiff aif opus wma'],
  ['archive', 'zip dmg iso rar 7z tar gz tgz xz bz2 pkg msi deb rpm appimage img vhd vhdx vmdk'],
  ['doc', 'pdf doc docx xls xlsx ppt pptx pages numbers key txt md rtf odt ods odp csv epub'],
  ['app', 'exe app'],
];
const familyOf = new Map<string, Tone>();
for (const [tone, list] of families) for (const ext of list.split(' ')) familyOf.set(ext, tone);

type ToneEntry = Pick<Entry, 'name' | 'kind' | 'extension' | 'risk'>;

export function tileTone(e: ToneEntry): Tone {
  const level = e.risk?.level;
  if (level === 'protege') return 'protege';
  if (level === 'cache') return 'cache';
  // A name without a dot counts as its own extension, so a file called "mp4" still reads as a video.
  const ext = (e.extension || e.name.slice(e.name.lastIndexOf('.') + 1)).toLowerCase();
  if (e.kind === 'dir') return ext === 'app' ? 'app' : 'dir';
  return familyOf.get(ext) ?? 'file';
}

function worst(row: number[], side: number): number {
  let sum = 0;
  let max = -Infinity;
  let min = Infinity;
  for (const a of row) {
    sum += a;
    if (a > max) max = a;
    if (a < min) min = a;
  }
  const s2 = side * side;
  const sum2 = sum * sum;
  return Math.max((s2 * max) / sum2, sum2 / (s2 * min));
}

/** Squarified layout of positive values given largest first; one rectangle per value, in the same order. */
export function squarify(values: number[], width = CANVAS_W, height = CANVAS_H): Rect[] {
  const total = values.reduce((s, v) => s + v, 0);
  if (values.length === 0 || !(total > 0)) return [];
  const areas = values.map((v) => (v / total) * width * height);
  const out: Rect[] = [];
  let x = 0;
  let y = 0;
  let fw = width;
  let fh = height;
  let row: number[] = [];

  const layRow = () => {
    const s = row.reduce((a, b) => a + b, 0);
    if (fw >= fh) {
      const cw = s / fh;
      let top = y;
      for (const a of row) {
        const h = a / cw;
        out.push({ x, y: top, w: cw, h });
        top += h;
      }
      x += cw;
      fw -= cw;
    } else {
      const sh = s / fw;
      let left = x;
      for (const a of row) {
        const w = a / sh;
        out.push({ x: left, y, w, h: sh });
        left += w;
      }
      y += sh;
      fh -= sh;
    }
    row = [];
  };

  let i = 0;
  while (i < areas.length) {
    const side = Math.min(fw, fh);
    const next = areas[i];
    if (row.length === 0 || worst([...row, next], side) <= worst(row, side)) {
      row.push(next);
      i += 1;
    } else {
      layRow();
    }
  }
  if (row.length) layRow();
  return out;
}

export interface DrawnTile {
  node: MapNode;
  rect: Rect;
  children: MapNode[];
  nested: boolean;
  labelled: boolean;
}

/** The items kept for drawing: positive values, largest first, at most 80. */
export function keptItems(items: MapNode[]): MapNode[] {
  return items.filter((i) => i.value > 0).sort((a, b) => b.value - a.value).slice(0, MAX_TILES);
}

export function drawnChildren(node: MapNode): MapNode[] {
  return (node.children ?? []).filter((c) => c.value > 0).sort((a, b) => b.value - a.value).slice(0, MAX_CHILDREN);
}

export function layoutTiles(kept: MapNode[]): DrawnTile[] {
  const rects = squarify(kept.map((k) => k.value));
  return kept.map((node, i) => {
    const rect = rects[i];
    const children = drawnChildren(node);
    return {
      node,
      rect,
      children,
      nested: isNested(rect, children.length),
      labelled: tileLabelled(rect),
    };
  });
}

export const isNested = (r: Rect, drawnChildCount: number) => drawnChildCount > 1 && r.w > 150 && r.h > 95;
export const tileLabelled = (r: Rect) => r.w > 70 && r.h > 34;
export const childLabelled = (r: Rect) => r.w > 80 && r.h > 30;

export interface LegendRow { tone: Tone; bytes: number }

/** Bytes per tone; a folder's own share counts only for what its drawn children leave unexplained. */
export function legendSums(items: MapNode[]): LegendRow[] {
  const sums = new Map<Tone, number>();
  const add = (tone: Tone, v: number) => sums.set(tone, (sums.get(tone) ?? 0) + v);
  const visit = (n: MapNode) => {
    if (n.children && n.children.length > 0) {
      let inner = 0;
      for (const c of n.children) {
        visit(c);
        inner += c.value;
      }
      if (n.value > inner) add(n.tone, n.value - inner);
    } else {
      add(n.tone, n.value);
    }
  };
  items.forEach(visit);
  let all = 0;
  sums.forEach((v) => (all += v));
  const rows: LegendRow[] = [];
  sums.forEach((bytes, tone) => {
    if (bytes > 0 && bytes >= all * 0.005) rows.push({ tone, bytes });
  });
  return rows.sort((a, b) => b.bytes - a.bytes);
}

type NodeEntry = ToneEntry & Pick<Entry, 'path' | 'allocated'>;

function nodeOf(e: NodeEntry): MapNode {
  return { key: e.path, label: e.name, value: e.allocated ?? 0, tone: tileTone(e) };
}

export function treemapNodes(entries: NodeEntry[], childSizes: Map<string, NodeEntry[]>): MapNode[] {
  return entries.map((e) => {
    const node = nodeOf(e);
    const kids = childSizes.get(e.path);
    if (kids) node.children = kids.map(nodeOf);
    return node;
  });
}

/** The folders whose own children are worth fetching: at least 4 % of the listing, the largest first. */
export function childCandidates(entries: Pick<Entry, 'kind' | 'allocated' | 'path'>[], count = 8): string[] {
  let total = 0;
  for (const e of entries) total += e.allocated ?? 0;
  return entries
    .filter((e) => e.kind === 'dir' && (e.allocated ?? 0) >= total * 0.04 && (e.allocated ?? 0) > 0)
    .sort((a, b) => (b.allocated ?? 0) - (a.allocated ?? 0))
    .slice(0, count)
    .map((e) => e.path);
}
