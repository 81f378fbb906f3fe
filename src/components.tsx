import { createContext, type ComponentChildren } from 'preact';
import { useContext, useEffect, useMemo, useRef } from 'preact/hooks';
import { tr } from './env';
import { formatBytes } from './format';
import { Icon } from './icons';
import { LogoMark, nextLogoSuffix } from './logo';

/** The tab bar of the current tabbed section, shown by every screen right under its heading. */
export const SectionTabsContext = createContext<ComponentChildren>(null);

export function prefersReducedMotion(): boolean {
  try {
    return window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  } catch {
    return false;
  }
}

export function Heading(props: { eyebrow?: string; title: string; subtitle?: ComponentChildren; actions?: ComponentChildren }) {
  const tabs = useContext(SectionTabsContext);
  return (
    <>
      <div class="heading heading-row">
        <div>
          <div class="eyebrow">
            <Icon name="pulse" size={13} /> {props.eyebrow ?? tr('ANALYSE DU STOCKAGE', 'STORAGE SCAN')}
          </div>
          <h1>{props.title}</h1>
          {props.subtitle ? <p>{props.subtitle}</p> : null}
        </div>
        {props.actions ? <div class="heading-actions">{props.actions}</div> : null}
      </div>
      {tabs}
    </>
  );
}

export function Alert({ kind = 'alert', children }: { kind?: 'alert' | 'warning'; children: ComponentChildren }) {
  return (
    <div class={kind} role={kind === 'alert' ? 'alert' : undefined}>
      <Icon name="warning" />
      <div>{children}</div>
    </div>
  );
}

export function Progress(props: { label: ComponentChildren; value?: number | null; onCancel?: () => void; cancelLabel?: string }) {
  const indeterminate = props.value === null || props.value === undefined;
  return (
    <div class="progress">
      <div class="progress-label">
        <LogoLoader size={22} />
        <div class="progress-text">{props.label}</div>
        {props.onCancel ? (
          <button type="button" class="text-button danger" onClick={props.onCancel}>
            <Icon name="x" /> {props.cancelLabel ?? tr('Annuler', 'Cancel')}
          </button>
        ) : null}
      </div>
      <div class={indeterminate ? 'progress-track indeterminate' : 'progress-track'}>
        <div class="progress-bar" style={indeterminate ? undefined : { width: `${props.value}%` }} />
      </div>
    </div>
  );
}

export function EmptyState(props: { icon?: ComponentChildren; children: ComponentChildren; action?: ComponentChildren }) {
  return (
    <div class="empty column">
      {props.icon}
      <div>{props.children}</div>
      {props.action}
    </div>
  );
}

export function sizeBarWidth(value?: number | null, max?: number | null): number {
  if (!value || !max) return 0;
  return Math.max(1, Math.round((100 * value) / max));
}

export function SizeBar({ value, max }: { value?: number | null; max?: number | null }) {
  return (
    <div class="size-bar">
      <div style={{ width: `${sizeBarWidth(value, max)}%` }} />
    </div>
  );
}

let dialogIds = 0;

export function Dialog(props: { title: string; children: ComponentChildren; onClose: () => void; actions?: ComponentChildren }) {
  const onClose = useRef(props.onClose);
  onClose.current = props.onClose;
  const id = useMemo(() => `dialog-title-${++dialogIds}`, []);
  const pressOnBackdrop = useRef(false);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  return (
    <div
      class="dialog-backdrop"
      onMouseDown={(e) => (pressOnBackdrop.current = e.target === e.currentTarget)}
      onMouseUp={(e) => {
        if (pressOnBackdrop.current && e.target === e.currentTarget) onClose.current();
        pressOnBackdrop.current = false;
      }}
    >
      <div class="dialog" role="dialog" aria-modal="true" aria-labelledby={id}>
        <h2 id={id}>{props.title}</h2>
        <div class="dialog-body">{props.children}</div>
        {props.actions ? <div class="dialog-actions">{props.actions}</div> : null}
      </div>
    </div>
  );
}

export const chartPalette = ['#178577', '#5b7fd6', '#d98c2b', '#9a5bc4', '#2aa4c5', '#c4566b', '#6f9a3a', '#8a8f99'];

export interface Slice { label: string; value: number }

export function donutSlices(items: Slice[]): Slice[] {
  const slices = items.slice(0, 7);
  const rest = items.slice(7).reduce((s, i) => s + (i.value || 0), 0);
  if (rest > 0) slices.push({ label: tr('Autres', 'Other'), value: rest });
  return slices;
}

export function DonutChart({ items, size = 170 }: { items: Slice[]; size?: number }) {
  const slices = donutSlices(items);
  const sum = slices.reduce((s, i) => s + i.value, 0);
  const total = sum || 1;
  const c = 2 * Math.PI * 60;
  let offset = 0;
  const share = (v: number) => `${Math.round((100 * v) / total)}${tr(' %', '%')}`;
  return (
    <div class="donut">
      <svg width={size} height={size} viewBox="0 0 160 160" role="img" aria-label={tr('Répartition', 'Breakdown')}>
        <circle cx="80" cy="80" r="60" fill="none" stroke="#e8eeed" stroke-width="22" class="donut-ground" />
        {slices.map((s, i) => {
          const b = (c * s.value) / total;
          const el = (
            <circle
              cx="80" cy="80" r="60" fill="none" stroke-width="22"
              stroke={chartPalette[i % 8]}
              stroke-dasharray={`${b} ${c - b}`}
              stroke-dashoffset={-offset}
              transform="rotate(-90 80 80)"
            >
              <title>{`${s.label}${tr(' : ', ': ')}${formatBytes(s.value)}`}</title>
            </circle>
          );
          offset += b;
          return s.value > 0 ? el : null;
        })}
      </svg>
      <ul class="donut-legend">
        {slices.map((s, i) => (
          <li>
            <span class="swatch" style={{ background: chartPalette[i % 8] }} />
            <span class="donut-label">{s.label}</span>
            <span class="donut-size">{formatBytes(s.value)}</span>
            <span class="donut-share">{share(s.value)}</span>
          </li>
        ))}
      </ul>
    </div>
  );
}

export function LogoLoader({ size = 32, label, intro }: { size?: number; label?: string; intro?: boolean }) {
  const suffix = useMemo(nextLogoSuffix, []);
  const a11y: Record<string, string> = label ? { role: 'img', 'aria-label': label } : { 'aria-hidden': 'true' };
  return (
    <svg class={intro ? 'zmloader intro' : 'zmloader'} width={size} height={(size * 470) / 460} viewBox="44 0 460 470" {...a11y}>
      <LogoMark suffix={suffix} />
    </svg>
  );
}

export function Waiting({ size = 40, children }: { size?: number; children: ComponentChildren }) {
  return (
    <div class="waiting" role="status">
      <LogoLoader size={size} />
      <span>{children}</span>
    </div>
  );
}

export function Sweeper({ height = 30 }: { height?: number }) {
  const v = (d: string, x: number) => ({ '--d': d, '--x': `${x}px` }) as Record<string, string>;
  return (
    <svg class="sweeper" height={height} width={(height * 48) / 34} viewBox="0 0 48 34" aria-hidden="true">
      <g class="sweeper-body" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round">
        <circle cx="10" cy="6" r="3.2" fill="currentColor" stroke="none" />
        <path d="M10 10v11M10 21l-4 10M10 21l4 10M10 13l7 4M10 13l-5 5" />
      </g>
      <g class="sweeper-bin">
        <path d="M20 14h16l-2 17H22z" fill="var(--sweep-bin)" stroke="currentColor" stroke-width="1.6" stroke-linejoin="round" />
        <path d="M19 14h18" stroke="currentColor" stroke-width="2" stroke-linecap="round" />
        <path d="M25.5 18v9M30.5 18v9" stroke="currentColor" stroke-width="1.2" stroke-linecap="round" />
      </g>
      <g class="sweeper-paper" fill="var(--sweep-paper)">
        <circle cx="30" cy="11" r="1.8" style={v('0s', 5)} />
        <rect x="33" y="8" width="3" height="3" style={v('0.22s', 8)} />
        <circle cx="37" cy="11" r="1.2" style={v('0.42s', 11)} />
      </g>
    </svg>
  );
}
