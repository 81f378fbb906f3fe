// Texts and timing of the Trash panel. Emptying is the one place where moved items really leave the disk; it is
// a backend operation of its own, not a cleanup.
import type { EmptyResult, TrashInfo } from '../api';
import { platform, tr } from '../env';
import { formatBytes, formatNumber } from '../format';

/** The Sweeper stays at least this long, so a quick emptying is still seen. */
export const MIN_EMPTYING_MS = 1400;
export const BADGE_MS = 2600;

export function trashSummary(info: TrashInfo | null): string {
  const parts: string[] = [];
  if (info && typeof info.items === 'number') parts.push(tr(`${formatNumber(info.items)} élément(s)`, `${formatNumber(info.items)} item(s)`));
  if (info && typeof info.bytes === 'number') parts.push(formatBytes(info.bytes));
  return parts.length ? parts.join(' · ') : tr('Contenu inconnu', 'Contents unknown');
}

/** Only a known count of 0 disables emptying: an unreadable Trash may still be emptied. */
export const canEmpty = (info: TrashInfo | null, emptying: boolean) => !emptying && !(info && info.items === 0);

export function emptiedTexts(r: EmptyResult): { badge: string; line: string } {
  if (r.items === 0) {
    return { badge: tr('Déjà vide', 'Already empty'), line: tr('La Corbeille était déjà vide.', `The ${platform.trash} was already empty.`) };
  }
  const freed = formatBytes(r.freedBytes);
  return {
    badge: tr(`${freed} libérés`, `${freed} freed`),
    line: tr(`Corbeille vidée : ${freed} libérés sur le disque.`, `${platform.trash} emptied: ${freed} freed on disk.`),
  };
}

/** How long to wait after the answer so that the emptying shows for the minimum time. */
export const remainingWait = (startedAt: number, now: number) => Math.max(0, MIN_EMPTYING_MS - (now - startedAt));
