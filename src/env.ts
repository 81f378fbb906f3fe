// Page-wide values set once during boot. A change of language or profile reloads the page, so these never change
// under a mounted screen and can be plain module state read at render time.
import { inNativeWindow, invoke } from './bridge';

export type Lang = 'fr' | 'en';
export type OsKind = 'windows' | 'macos' | 'linux';

export interface PlatformInfo {
  os: OsKind | string;
  home: string;
  separator: string;
  fileManager: string;
  apps: boolean;
  snapshots: boolean;
  managed: boolean;
}

export const defaultPlatform: Readonly<PlatformInfo> = Object.freeze({
  os: 'macos',
  home: '',
  separator: '/',
  fileManager: 'Finder',
  apps: true,
  snapshots: true,
  managed: false,
});

export let lang: Lang = 'fr';
export let langChoice = '';
export let platformInfo: PlatformInfo = { ...defaultPlatform };
export let resolvedProfile = 'dev';
export let profileChoice = '';
export let profileSignals: string[] = [];

// ---- language ----

export function setLanguage(code: Lang, choice = langChoice): void {
  lang = code;
  langChoice = choice;
}

export function locale(): string {
  return lang === 'en' ? 'en-US' : 'fr-FR';
}

export function tr(fr: string, en: string): string {
  return lang === 'en' ? en : fr;
}

/** French treats 0 and 1 as singular; English only 1. */
export function plural(n: number, frOne: string, frMany: string, enOne: string, enMany: string): string {
  if (lang === 'en') return n === 1 ? enOne : enMany;
  return n > 1 ? frMany : frOne;
}

export function deleteWord(): string {
  return tr('SUPPRIMER', 'DELETE');
}

export function browserOnlyText(): string {
  return tr(
    'Analyse native indisponible : cette page est ouverte dans un navigateur. Lancez l’application avec « npm run dev » et le backend, puis utilisez sa fenêtre.',
    'Native scanning is unavailable: this page is open in a browser. Start the application with “npm run dev” and the backend, then use its window.',
  );
}

export function languageFromBrowser(tag: string | undefined): Lang {
  return (tag ?? '').toLowerCase().startsWith('fr') ? 'fr' : 'en';
}

export async function loadLanguage(): Promise<void> {
  if (inNativeWindow()) {
    try {
      const r = await invoke<{ resolved: string; choice: string }>('get_language');
      setLanguage(r?.resolved === 'en' ? 'en' : 'fr', typeof r?.choice === 'string' ? r.choice : '');
    } catch (e) {
      console.error('Langue illisible, français par défaut :', e);
      setLanguage('fr', '');
    }
  } else {
    setLanguage(languageFromBrowser(typeof navigator === 'undefined' ? undefined : navigator.language), '');
  }
  if (typeof document !== 'undefined') document.documentElement.lang = lang;
}

export async function changeLanguage(choice: '' | 'fr' | 'en'): Promise<void> {
  await invoke('set_language', { choice });
  window.location.reload();
}

// ---- platform ----

/** Fields of the backend's answer replace the defaults one by one; fields of the wrong type are ignored. */
export function mergePlatform(answer: unknown): PlatformInfo {
  const out: PlatformInfo = { ...defaultPlatform };
  if (!answer || typeof answer !== 'object') return out;
  const a = answer as Record<string, unknown>;
  for (const k of Object.keys(defaultPlatform) as (keyof PlatformInfo)[]) {
    if (typeof a[k] === typeof defaultPlatform[k]) (out as unknown as Record<string, unknown>)[k] = a[k];
  }
  return out;
}

export function setPlatform(info: PlatformInfo): void {
  platformInfo = info;
}

export async function loadPlatform(): Promise<void> {
  if (!inNativeWindow()) return;
  try {
    setPlatform(mergePlatform(await invoke('platform_info')));
  } catch {
    // The defaults stand.
  }
}

const isWin = () => platformInfo.os === 'windows';
const isMac = () => platformInfo.os === 'macos';

export const platform = {
  get os() { return platformInfo.os; },
  get mac() { return isMac(); },
  get apps() { return platformInfo.apps; },
  get snapshots() { return platformInfo.snapshots; },
  get managed() { return platformInfo.managed; },
  get fileManager() { return platformInfo.fileManager; },
  get separator() { return platformInfo.separator === '\\' ? '\\' : '/'; },
  get name() { return isWin() ? 'Windows' : isMac() ? 'macOS' : 'Linux'; },
  get reveal() {
    if (isWin()) return tr('Afficher dans l’Explorateur', 'Show in File Explorer');
    if (isMac()) return tr('Afficher dans le Finder', 'Show in Finder');
    return tr('Afficher dans le gestionnaire de fichiers', 'Show in file manager');
  },
  get rootLabel(): string | null {
    if (isWin()) return null;
    if (isMac()) return 'Macintosh HD';
    return tr('Système de fichiers', 'File system');
  },
  get trash() { return isWin() ? tr('Corbeille', 'Recycle Bin') : tr('Corbeille', 'Trash'); },
  get theTrash() { return isWin() ? tr('la Corbeille', 'the Recycle Bin') : tr('la Corbeille', 'the Trash'); },
};

// ---- profile ----

export function setProfile(resolved: string, choice: string, signals: string[]): void {
  resolvedProfile = resolved === 'general' ? 'general' : 'dev';
  profileChoice = choice;
  profileSignals = signals;
}

export function isDevProfile(): boolean {
  return resolvedProfile === 'dev';
}

export async function loadProfile(): Promise<void> {
  if (!inNativeWindow()) return;
  try {
    const r = await invoke<{ resolved: string; choice: string; signals: unknown }>('get_profile');
    const signals = Array.isArray(r?.signals) ? r.signals.filter((s): s is string => typeof s === 'string') : [];
    setProfile(r?.resolved ?? 'dev', typeof r?.choice === 'string' ? r.choice : '', signals);
  } catch {
    // "dev" stays.
  }
}

export async function changeProfile(choice: '' | 'general' | 'dev'): Promise<void> {
  await invoke('set_profile', { choice });
  window.location.reload();
}

// ---- keyboard ----

interface ModEvent { ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean; key?: string }

export const keys = {
  mod(e: ModEvent) { return isMac() ? e.metaKey : e.ctrlKey; },
  isUp(e: ModEvent) { return e.key === 'ArrowUp' && (isMac() ? e.metaKey : e.altKey); },
  isTrash(e: ModEvent) {
    return isMac() ? e.metaKey && !e.altKey && e.key === 'Backspace' : e.key === 'Delete' && !e.shiftKey;
  },
  isDelete(e: ModEvent) {
    return isMac() ? e.metaKey && e.altKey && e.key === 'Backspace' : e.key === 'Delete' && e.shiftKey;
  },
  get labels() {
    if (isMac()) return { search: '⌘F', up: '⌘↑', trash: '⌘⌫', delete: '⌥⌘⌫' };
    return { search: 'Ctrl+F', up: 'Alt+↑', trash: tr('Suppr', 'Del'), delete: tr('Maj+Suppr', 'Shift+Del') };
  },
};

/** Runs the three boot calls together; none of them fails, so the boot always settles. */
export async function boot(): Promise<void> {
  await Promise.all([loadPlatform(), loadLanguage(), loadProfile()]);
}
