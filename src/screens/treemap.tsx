// The size map: DOM tiles placed in percentages of a fixed 1000 × 420 canvas, so it scales with its panel.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { Entry } from '../api';
import { inNativeWindow } from '../bridge';
import { EmptyState } from '../components';
import { tr } from '../env';
import { formatBytes } from '../format';
import {
  BAND, CANVAS_H, CANVAS_W, childCandidates, childLabelled, keptItems, layoutTiles, legendSums, squarify,
  toneColours, toneLabel, type MapNode,
} from '../treemap';

const pct = (v: number, of: number) => `${(v / of) * 100}%`;
const tip = (n: MapNode) => `${n.label} — ${formatBytes(n.value)}`;

export function Treemap(props: {
  items: MapNode[];
  onSelect: (key: string) => void;
  onOpen: (key: string) => void;
  selected?: string | null;
  legend?: boolean;
}) {
  const kept = keptItems(props.items);
  if (kept.length === 0) {
    return <EmptyState>{tr('Aucune taille mesurée dans ce dossier.', 'No sizes measured in this folder.')}</EmptyState>;
  }
  const tiles = layoutTiles(kept);
  return (
    <>
      <ul class="treemap" role="list">
        {tiles.map(({ node, rect, children, nested, labelled }) => {
          const cls = ['tile', `tone-${node.tone}`, nested ? 'nested' : '', props.selected === node.key ? 'selected' : '']
            .filter(Boolean).join(' ');
          const inner = nested ? squarify(children.map((c) => c.value), rect.w, Math.max(1, rect.h - BAND)) : [];
          const innerH = Math.max(1, rect.h - BAND);
          return (
            <li
              class={cls}
              tabIndex={0}
              title={tip(node)}
              data-key={node.key}
              style={{ left: pct(rect.x, CANVAS_W), top: pct(rect.y, CANVAS_H), width: pct(rect.w, CANVAS_W), height: pct(rect.h, CANVAS_H) }}
              onClick={() => props.onSelect(node.key)}
              onDblClick={() => props.onOpen(node.key)}
              onKeyDown={(e) => {
                if (e.target !== e.currentTarget) return;
                // The tile answers its own keys; the explorer's window shortcuts must not act on them a second time.
                if (e.key === 'Enter') {
                  e.preventDefault();
                  e.stopPropagation();
                  props.onOpen(node.key);
                } else if (e.key === ' ') {
                  e.preventDefault();
                  e.stopPropagation();
                  props.onSelect(node.key);
                }
              }}
            >
              {labelled ? (
                <div class="tile-label" style={nested ? { height: pct(BAND, rect.h) } : undefined}>
                  <strong>{node.label}</strong>
                  <small>{formatBytes(node.value)}</small>
                </div>
              ) : null}
              {nested ? (
                <div class="tile-children" style={{ top: pct(BAND, rect.h), height: pct(innerH, rect.h) }}>
                  {children.map((c, i) => {
                    const r = inner[i];
                    return (
                      <button
                        type="button"
                        class={`tile-child tone-${c.tone}${props.selected === c.key ? ' selected' : ''}`}
                        title={tip(c)}
                        data-key={c.key}
                        style={{ left: pct(r.x, rect.w), top: pct(r.y, innerH), width: pct(r.w, rect.w), height: pct(r.h, innerH) }}
                        onClick={(e) => {
                          e.stopPropagation();
                          props.onSelect(c.key);
                        }}
                        onDblClick={(e) => {
                          e.stopPropagation();
                          props.onOpen(c.key);
                        }}
                        onKeyDown={(e) => e.stopPropagation()}
                      >
                        {childLabelled(r) ? (
                          <span class="tile-label">
                            <strong>{c.label}</strong>
                            <small>{formatBytes(c.value)}</small>
                          </span>
                        ) : null}
                      </button>
                    );
                  })}
                </div>
              ) : null}
            </li>
          );
        })}
      </ul>
      {props.legend === false ? null : <TreemapLegend items={kept} />}
    </>
  );
}

export function TreemapLegend({ items }: { items: MapNode[] }) {
  return (
    <div class="treemap-legend">
      {legendSums(items).map((r) => (
        <span class="legend-item" data-tone={r.tone}>
          <i style={{ background: toneColours[r.tone] }} />
          {toneLabel(r.tone)} <strong>{formatBytes(r.bytes)}</strong>
        </span>
      ))}
    </div>
  );
}

/**
 * Children of the largest folders, fetched together and applied in one step. The fetch is keyed by the joined
 * candidate paths, so re-sorting or filtering that keeps the same folders costs nothing.
 */
export function useChildSizes(
  entries: Entry[],
  enabled: boolean,
  count = 8,
  list: (path: string) => Promise<{ entries: Entry[] }>,
): Map<string, Entry[]> {
  const [map, setMap] = useState<Map<string, Entry[]>>(() => new Map());
  const current = useRef(0);
  const candidates = enabled ? childCandidates(entries, count) : [];
  const key = candidates.join('\n');
  useEffect(() => {
    const fetch = ++current.current;
    if (candidates.length === 0 || !inNativeWindow()) {
      setMap((m) => (m.size === 0 ? m : new Map()));
      return;
    }
    Promise.all(candidates.map((p) => list(p).then((l) => l.entries ?? [], () => [] as Entry[]))).then((lists) => {
      if (fetch !== current.current) return;
      const next = new Map<string, Entry[]>();
      candidates.forEach((p, i) => next.set(p, lists[i].filter((e) => (e.allocated ?? 0) > 0)));
      setMap(next);
    });
  }, [key]);
  useEffect(() => () => void (current.current += 1), []);
  return map;
}
