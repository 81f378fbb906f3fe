// Path helpers shared by every screen. The separators follow the platform: on Windows both "\" and "/" separate,
// elsewhere only "/" does, because "\" is an ordinary character in a POSIX file name.
import { platformInfo } from './env';

const windows = () => platformInfo.os === 'windows' || platformInfo.separator === '\\';

export function isSeparator(c: string | undefined): boolean {
  return c === '/' || (c === '\\' && windows());
}

function components(path: string): string[] {
  return path.split(windows() ? /[\\/]/ : /\//).filter((c) => c !== '');
}

function lastSeparator(path: string): number {
  for (let i = path.length - 1; i >= 0; i--) if (isSeparator(path[i])) return i;
  return -1;
}

export function baseName(path: string): string {
  const parts = components(path);
  return parts.length ? parts[parts.length - 1] : path;
}

export function parentPath(path: string): string {
  const i = lastSeparator(path);
  if (i < 0) return path;
  const before = path.slice(0, i);
  if (before === '') return '/';
  if (/^[A-Za-z]:$/.test(before)) return `${before}\\`;
  return before;
}

export function samePath(a: string, b: string): boolean {
  return windows() ? a.toLowerCase() === b.toLowerCase() : a === b;
}

export function isInside(path: string, base: string): boolean {
  if (samePath(path, base)) return true;
  if (path.length <= base.length || !samePath(path.slice(0, base.length), base)) return false;
  // A base that already ends with a separator ("/", "C:\") contains everything that starts with it.
  return isSeparator(base[base.length - 1]) || isSeparator(path[base.length]);
}

export function tildePath(path: string, home: string): string {
  if (!home) return path;
  if (samePath(path, home)) return '~';
  if (isInside(path, home)) return `~${path.slice(home.length)}`;
  return path;
}

export interface Crumb {
  label: string;
  path: string;
}

export function pathCrumbs(path: string): Crumb[] {
  const parts = components(path);
  const joiner = windows() ? '\\' : '/';
  const drive = parts.length > 0 && /^[A-Za-z]:$/.test(parts[0]);
  return parts.map((label, i) => {
    const joined = parts.slice(0, i + 1).join(joiner);
    if (drive) return { label, path: i === 0 ? `${joined}\\` : joined };
    return { label, path: `/${joined}` };
  });
}
