// The rules of the Applications and Startup screens that need no window: which leftovers are ticked after a search,
// what a selection adds up to, and the startup list's title.
import type { Leftover } from '../api';
import { lang } from '../env';

export type AppPhase = 'ready' | 'running' | 'pending' | 'done';

/**
 * The ticks after a leftover search: never a protected item; an item already listed before keeps its tick, a new one
 * is ticked when the backend recommends it.
 */
export function leftoverTicks(list: Leftover[], previous?: { list: Leftover[]; ticked: ReadonlySet<string> }): Set<string> {
  const known = new Set(previous?.list.map((l) => l.path) ?? []);
  const out = new Set<string>();
  for (const l of list) {
    if (l.risk?.level === 'protege') continue;
    const tick = previous && known.has(l.path) ? previous.ticked.has(l.path) : l.recommended;
    if (tick) out.add(l.path);
  }
  return out;
}

/** The ticked leftovers still listed: their count and bytes. */
export function tickedTotals(list: Leftover[] | null, ticked: ReadonlySet<string>): { n: number; bytes: number } {
  const chosen = (list ?? []).filter((l) => ticked.has(l.path));
  return { n: chosen.length, bytes: chosen.reduce((s, l) => s + (l.allocated ?? 0), 0) };
}

/** "{on} programme{s} actif{s} sur {total}" / "{on} of {total} program{s} on". */
export function startupTitle(on: number, total: number): string {
  if (lang === 'en') return `${on} of ${total} program${total > 1 ? 's' : ''} on`;
  const s = on > 1 ? 's' : '';
  return `${on} programme${s} actif${s} sur ${total}`;
}
