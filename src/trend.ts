// The used-space trend's arithmetic: which samples are drawn, the week's change, the axes with their "nice" steps
// and the monotone curve through the points. Pure, so the panel only lays it out.
export interface DiskSample { dateUnix: number; used: number; total: number }

export const GIB = 1024 ** 3;
export const margins = { left: 64, right: 16, top: 14, bottom: 34 };

/** Fill of the newest sample, in whole per cent. */
export function ringPercent(samples: DiskSample[]): number {
  const last = samples[samples.length - 1];
  if (!last || last.total === 0) return 0;
  return Math.round((100 * last.used) / last.total);
}

export type WeekChange = { stable: true } | { stable: false; delta: number; reference: DiskSample; week: boolean };

/** Against the newest sample at least 7 days old (else the first); below 0.1 GiB the usage is stable. */
export function weekChange(samples: DiskSample[], now: number): WeekChange | null {
  if (samples.length < 2) return null;
  const last = samples[samples.length - 1];
  let reference = samples[0];
  for (const s of samples) if (s.dateUnix <= now - 7 * 86400) reference = s;
  const delta = last.used - reference.used;
  if (Math.abs(delta) < 0.1 * GIB) return { stable: true };
  return { stable: false, delta, reference, week: now - reference.dateUnix >= 6 * 86400 };
}

/** From the last sample before the period (the line enters from the left edge) to the newest. */
export function shownSamples(samples: DiskSample[], periodDays: number, now: number): DiskSample[] {
  if (samples.length === 0) return [];
  const start = now - periodDays * 86400;
  const newer = samples.findIndex((s) => s.dateUnix > start);
  if (newer < 0) return [samples[samples.length - 1]];
  return samples.slice(Math.max(0, newer - 1));
}

export function niceStep(range: number): number {
  const a = range / 4 / GIB;
  const c = 10 ** Math.floor(Math.log10(a === 0 ? 1 : a));
  for (const m of [1, 2, 2.5, 5, 10]) if (m * c >= a) return m * c * GIB;
  return 10 * c * GIB;
}

export function valueAxis(shown: DiskSample[]): { step: number; bottom: number; top: number; lines: number[] } {
  const used = shown.map((s) => s.used);
  const lo = Math.min(...used);
  const hi = Math.max(...used);
  const step = niceStep(Math.max(hi - lo, 8 * GIB));
  const bottom = Math.max(0, Math.floor((lo - step / 2) / step) * step);
  const top = Math.ceil((hi + step / 2) / step) * step;
  const lines: number[] = [];
  for (let v = bottom; v <= top + step / 1e6; v += step) lines.push(v);
  return { step, bottom, top, lines };
}

export function timeAxis(shown: DiskSample[], periodDays: number, now: number): { begin: number; end: number } {
  const start = now - periodDays * 86400;
  const begin = Math.max(start, shown[0].dateUnix);
  const end = Math.max(begin + 3600, shown[shown.length - 1].dateUnix);
  return { begin, end };
}

/** The plot's point for each shown sample. */
export function points(shown: DiskSample[], periodDays: number, now: number, width: number, height: number): [number, number][] {
  const { begin, end } = timeAxis(shown, periodDays, now);
  const { bottom, top } = valueAxis(shown);
  const plotRight = width - margins.right;
  return shown.map((s) => {
    const x = Math.min(plotRight, Math.max(margins.left, margins.left + ((width - 80) * (s.dateUnix - begin)) / (end - begin)));
    const y = margins.top + (height - 48) * (1 - (s.used - bottom) / Math.max(1, top - bottom));
    return [x, y];
  });
}

const f = (n: number) => n.toFixed(1);

/** A monotone cubic (Fritsch–Carlson) through the points; straight lines with fewer than three. */
export function curvePath(p: [number, number][]): string {
  if (p.length === 0) return '';
  if (p.length < 3) return p.map(([x, y], i) => `${i ? 'L' : 'M'}${f(x)},${f(y)}`).join(' ');
  const n = p.length;
  const secant = p.slice(1).map((q, i) => (q[1] - p[i][1]) / Math.max(1e-6, q[0] - p[i][0]));
  const m = p.map((_, i) => {
    if (i === 0) return secant[0];
    if (i === n - 1) return secant[n - 2];
    return secant[i - 1] * secant[i] <= 0 ? 0 : (secant[i - 1] + secant[i]) / 2;
  });
  for (let i = 0; i < n - 1; i++) {
    if (secant[i] === 0) {
      m[i] = 0;
      m[i + 1] = 0;
      continue;
    }
    const a = m[i] / secant[i];
    const b = m[i + 1] / secant[i];
    const h = a * a + b * b;
    if (h > 9) {
      const t = 3 / Math.sqrt(h);
      m[i] = t * a * secant[i];
      m[i + 1] = t * b * secant[i];
    }
  }
  let d = `M${f(p[0][0])},${f(p[0][1])}`;
  for (let i = 0; i < n - 1; i++) {
    const dx = (p[i + 1][0] - p[i][0]) / 3;
    d += ` C${f(p[i][0] + dx)},${f(p[i][1] + m[i] * dx)} ${f(p[i + 1][0] - dx)},${f(p[i + 1][1] - m[i + 1] * dx)} ${f(p[i + 1][0])},${f(p[i + 1][1])}`;
  }
  return d;
}

function localMidnight(seconds: number): Date {
  const d = new Date(seconds * 1000);
  d.setHours(0, 0, 0, 0);
  return d;
}

/** Vertical grid lines: every k days from the local midnight after the first day, k keeping them 90 px apart. */
export function dayLines(begin: number, end: number, width: number): number[] {
  const days = Math.max(1, (end - begin) / 86400);
  const k = Math.max(1, Math.ceil(days / Math.max(1, Math.floor((width - 80) / 90))));
  const out: number[] = [];
  const d = localMidnight(begin);
  d.setDate(d.getDate() + 1);
  // Calendar steps, so that a change of daylight saving time keeps the lines on midnight.
  for (; d.getTime() / 1000 <= end; d.setDate(d.getDate() + k)) out.push(d.getTime() / 1000);
  return out.length ? out : [begin];
}

/** The point nearest in x to the pointer; the first one on a tie. */
export function nearestPoint(p: [number, number][], x: number): number {
  let best = 0;
  for (let i = 1; i < p.length; i++) if (Math.abs(p[i][0] - x) < Math.abs(p[best][0] - x)) best = i;
  return best;
}

/** Whole days between the local midnights of two times (positive when `later` is on a later day). */
export function daysBetween(earlier: number, later: number): number {
  return Math.round((localMidnight(later).getTime() - localMidnight(earlier).getTime()) / 86400000);
}
