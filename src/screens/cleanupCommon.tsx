// Pieces shared by the cleanup, Trash and history screens: their line icons (same 24-unit grid as the shared set;
// names not drawn here fall back to it), the item name with its home-relative path, and rich paired texts.
import type { JSX } from 'preact';
import { lang } from '../env';
import { iconSet } from '../icons';
import { baseName, tildePath } from '../paths';

/** Like `tr`, for texts that hold markup. */
export function pick<T>(fr: T, en: T): T {
  return lang === 'en' ? en : fr;
}

/** An item as its base name with its home-relative path beneath, the full path as tooltip. */
export function ItemName({ path, name, home }: { path: string; name?: string; home: string }) {
  return (
    <span class="item-name" title={path}>
      <span class="item-base">{name || baseName(path)}</span>
      <small class="item-path">{tildePath(path, home)}</small>
    </span>
  );
}

const paths: Record<string, JSX.Element> = {
  trash: <><path d="M4.5 7h15" /><path d="M9.5 7V4.8c0-.4.4-.8.8-.8h3.4c.4 0 .8.4.8.8V7" /><path d="m6.5 7 1 12.6a1.5 1.5 0 0 0 1.5 1.4h6a1.5 1.5 0 0 0 1.5-1.4l1-12.6" /><path d="M10 11v6M14 11v6" /></>,
  erase: <><path d="M4.5 7h15" /><path d="m6.5 7 1 12.6a1.5 1.5 0 0 0 1.5 1.4h6a1.5 1.5 0 0 0 1.5-1.4l1-12.6" /><path d="m9.5 11 5 5M14.5 11l-5 5" /></>,
  restore: <><path d="M4 12a8 8 0 1 0 2.4-5.7" /><path d="M4 4v4.5h4.5" /><path d="M12 8v5" /><path d="m9.5 10.5 2.5-2.5 2.5 2.5" /></>,
  check: <path d="m5 12.5 4.5 4.5L19 7.5" />,
  cross: <path d="M7 7l10 10M17 7 7 17" />,
  dot: <circle cx="12" cy="12" r="4" />,
  eye: <><path d="M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z" /><circle cx="12" cy="12" r="2.8" /></>,
  box: <><path d="M3.5 7.5 12 3l8.5 4.5v9L12 21l-8.5-4.5z" /><path d="M3.5 7.5 12 12l8.5-4.5M12 12v9" /></>,
  zip: <><path d="M6 3.5h8l4 4v13H6z" /><path d="M11 3.5v2h2v2h-2v2h2v2h-2" /></>,
  info: <><circle cx="12" cy="12" r="8.5" /><path d="M12 11v5M12 8h.01" /></>,
};

export const Glyph = iconSet(paths);
