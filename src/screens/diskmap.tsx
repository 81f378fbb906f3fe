// The dashboard's size map of the last scanned folder: a click selects a tile, a double-click opens the explorer on
// it (a file opens its folder, focused on the file).
import { useEffect, useMemo, useState } from 'preact/hooks';
import { api, type Entry, type Listing } from '../api';
import { tr } from '../env';
import { tildePath } from '../paths';
import { treemapNodes } from '../treemap';
import { Treemap, useChildSizes } from './treemap';

/** Where the explorer opens for a map item: a folder on itself, a file on its folder with the file focused. */
export function mapOpenTarget(item: Pick<Entry, 'path' | 'kind'>, root: string): { path: string; focus?: string } {
  if (item.kind === 'dir') return { path: item.path };
  const cut = Math.max(item.path.lastIndexOf('/'), item.path.lastIndexOf('\\'));
  return { path: cut > 0 ? item.path.slice(0, cut) : cut === 0 ? '/' : root, focus: item.path };
}

export function DiskMapPanel(props: { root: string; home: string; version: number; explore: (path: string, focus?: string) => void }) {
  const [listing, setListing] = useState<Listing | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    api.listDirectory(props.root).then((l) => live && setListing(l), () => live && setListing(null));
    return () => void (live = false);
  }, [props.root, props.version]);

  const entries = useMemo(() => (listing?.entries ?? []).filter((e) => (e.allocated ?? 0) > 0), [listing]);
  const measured = !!listing?.measured;
  const children = useChildSizes(entries, measured, 8, api.listDirectory);
  const nodes = useMemo(() => treemapNodes(entries, children), [entries, children]);
  if (!measured || entries.length === 0) return null;

  const find = (key: string | null): Entry | undefined => {
    if (key === null) return undefined;
    return entries.find((e) => e.path === key) ?? [...children.values()].flat().find((e) => e.path === key);
  };
  const open = (key: string) => {
    const item = find(key);
    if (!item) return;
    const target = mapOpenTarget(item, props.root);
    props.explore(target.path, target.focus);
  };
  const chosen = find(selected);

  return (
    <section class="panel disk-map">
      <div class="panel-head">
        <div>
          <h2>{tr('Carte du disque', 'Disk map')}</h2>
          <p>{`${tildePath(props.root, props.home)} · ${tr('surface = espace occupé · double-clic pour ouvrir', 'area = space used · double-click to open')}`}</p>
        </div>
        <button type="button" class="secondary" onClick={() => props.explore(chosen?.kind === 'dir' ? chosen.path : props.root)}>
          {tr('Ouvrir dans l’Explorateur', 'Open in Explorer')}
        </button>
      </div>
      <Treemap items={nodes} selected={selected} onSelect={setSelected} onOpen={open} />
    </section>
  );
}
