// The explorer's rows as a windowed list: every row has the same height, and only the rows in view (and a few
// around them) exist in the page, so a folder of a million entries scrolls as lightly as one of ten.
import type { ComponentChildren } from 'preact';
import { memo } from 'preact/compat';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { Entry } from '../api';
import { SizeBar } from '../components';
import { tr } from '../env';
import { formatBytes, formatDate, formatNumber } from '../format';
import { RiskBadge } from '../risk';
import { ROW_HEIGHT, offsetOfRow, rowWindow, rowsDrawn } from '../stores/explorer';
import { Icon } from './explorerIcons';

export interface RowActions {
  has: (path: string) => boolean;
  focus: (entry: Entry) => void;
  open: (entry: Entry) => void;
  menu: (entry: Entry, x: number, y: number) => void;
  toggle: (entry: Entry) => void;
}

function contentsText(e: Entry): string {
  if (e.kind === 'dir') return e.files === null || e.files === undefined ? '—' : tr(`${formatNumber(e.files)} fich.`, `${formatNumber(e.files)} files`);
  return e.extension ? `.${e.extension}` : '';
}

const Row = memo(function Row(props: { entry: Entry; focused: boolean; ticked: boolean; maxSize: number; actions: RowActions }) {
  const { entry: e, focused, ticked, actions } = props;
  const prot = e.risk?.level === 'protege';
  const cls = ['file-row', focused ? 'focused' : '', ticked ? 'checked' : ''].filter(Boolean).join(' ');
  return (
    <div
      class={cls}
      role="row"
      data-path={e.path}
      onClick={() => actions.focus(e)}
      // A double-click opens: it must not also select the words under the pointer.
      onMouseDown={(ev) => {
        if (ev.detail > 1) ev.preventDefault();
      }}
      onDblClick={() => actions.open(e)}
      onContextMenu={(ev) => {
        ev.preventDefault();
        actions.focus(e);
        actions.menu(e, ev.clientX, ev.clientY);
      }}
    >
      <input
        type="checkbox"
        checked={ticked}
        disabled={prot}
        title={prot ? tr('Élément protégé', 'Protected item') : undefined}
        aria-label={tr(`Sélectionner ${e.name}`, `Select ${e.name}`)}
        onClick={(ev) => ev.stopPropagation()}
        onChange={() => actions.toggle(e)}
      />
      <span class="file-name">
        <Icon name={e.kind === 'symlink' ? 'link' : e.kind === 'dir' ? 'folder' : 'file'} />
        <span class="name-text" title={e.path}>{e.name}</span>
        {e.cloudOnly ? (
          <span class="cloud-mark" role="img" aria-label={tr('Dans le cloud uniquement', 'Only in the cloud')} title={tr('Dans le cloud uniquement', 'Only in the cloud')}>
            <Icon name="cloud" />
          </span>
        ) : null}
      </span>
      <span class="file-size">
        <SizeBar value={e.allocated} max={props.maxSize} />
        <span title={e.allocated === null ? tr('Non couvert par la dernière analyse', 'Not covered by the last scan') : tr(`Taille logique : ${formatBytes(e.logical)}`, `Logical size: ${formatBytes(e.logical)}`)}>
          {formatBytes(e.allocated)}
        </span>
      </span>
      <span class="file-contents">{contentsText(e)}</span>
      <span class="file-date">{formatDate(e.modifiedUnix)}</span>
      <span class="file-risk"><RiskBadge risk={e.risk} /></span>
    </div>
  );
});

/**
 * The scrolled list under its header row, which stays in view. `focusIndex` is kept in view when it changes (keys,
 * going up, a new order) but not while the user scrolls; `children` are shown in place of the rows when there are
 * none (the waiting and empty lines).
 */
export function FileRows(props: {
  head: ComponentChildren;
  rows: Entry[];
  focus: string | null;
  focusIndex: number;
  maxSize: number;
  actions: RowActions;
  children?: ComponentChildren;
}) {
  const { rows } = props;
  const scroller = useRef<HTMLDivElement>(null);
  const headRef = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ offset: 0, height: 600 });

  // The header sticks to the top of the scrolled box, so the rows seen start right under it: the scroll offset is
  // the offset within the rows, and the viewport is the box less the header.
  const headHeight = () => headRef.current?.offsetHeight ?? 0;
  const measure = (el: HTMLDivElement) => setView({ offset: el.scrollTop, height: el.clientHeight - headHeight() });
  const scrollRowsTo = (el: HTMLDivElement, offset: number) => {
    el.scrollTop = offset;
    measure(el);
  };

  // The list fills the window below its top edge; the page itself scrolls only what is above it.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const fit = () => {
      const top = el.getBoundingClientRect().top + window.scrollY;
      el.style.height = `${Math.max(320, Math.floor(window.innerHeight - top - 24))}px`;
      measure(el);
    };
    fit();
    window.addEventListener('resize', fit);
    return () => window.removeEventListener('resize', fit);
  }, []);

  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const onScroll = () => measure(el);
    el.addEventListener('scroll', onScroll, { passive: true });
    return () => el.removeEventListener('scroll', onScroll);
  }, []);

  // A new order or listing starts at its top, or where its focused row is.
  const shownRows = useRef(rows);
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const fresh = shownRows.current !== rows;
    shownRows.current = rows;
    const i = props.focusIndex;
    const viewport = el.clientHeight - headHeight();
    if (i < 0) {
      if (fresh) scrollRowsTo(el, 0);
      return;
    }
    const offset = el.scrollTop;
    const w = rowWindow(rows.length, offset, viewport, 0);
    const rowTop = w.top + (i - w.first) * ROW_HEIGHT;
    if (i >= w.first && i < w.last && rowTop >= offset && rowTop + ROW_HEIGHT <= offset + viewport) return;
    const target = offsetOfRow(i, rows.length, viewport);
    scrollRowsTo(el, i < w.first || rowTop < offset ? target : Math.max(0, target - viewport + ROW_HEIGHT));
  }, [props.focusIndex, rows]);

  const w = rowWindow(rows.length, view.offset, view.height);
  const drawn: Entry[] = rows.slice(w.first, w.last);
  // A row keeps its node while it stays in view, and one scrolled out lends its node to one scrolled in: the
  // page patches a few texts per row instead of building rows anew on every frame of a scroll.
  const pool = rowsDrawn(view.height);
  return (
    <div class="file-scroll" ref={scroller}>
      <div class="file-head-sticky" ref={headRef}>{props.head}</div>
      {rows.length === 0 ? props.children : null}
      <div class="file-rows" style={{ height: `${w.height}px` }}>
        <div class="file-rows-drawn" style={{ transform: `translateY(${w.top}px)` }}>
          {drawn.map((e, i) => (
            <Row key={(w.first + i) % pool} entry={e} focused={e.path === props.focus} ticked={props.actions.has(e.path)} maxSize={props.maxSize} actions={props.actions} />
          ))}
        </div>
      </div>
    </div>
  );
}
