import { safeStorage } from './store';

export type ThemeChoice = 'auto' | 'light' | 'dark';
export const THEME_KEY = 'zembrol-theme';

export function readTheme(): ThemeChoice {
  const v = safeStorage.get(THEME_KEY);
  return v === 'light' || v === 'dark' ? v : 'auto';
}

function systemPrefersDark(): boolean {
  try {
    return window.matchMedia('(prefers-color-scheme: dark)').matches;
  } catch {
    return false;
  }
}

export function applyTheme(choice: ThemeChoice): void {
  const dark = choice === 'dark' || (choice === 'auto' && systemPrefersDark());
  document.documentElement.setAttribute('data-theme', dark ? 'dark' : 'light');
}

export function storeTheme(choice: ThemeChoice): void {
  safeStorage.set(THEME_KEY, choice);
  applyTheme(choice);
}

/** Re-applies the stored choice whenever the system switches between light and dark. */
export function followSystemTheme(): void {
  try {
    const mq = window.matchMedia('(prefers-color-scheme: dark)');
    const again = () => applyTheme(readTheme());
    if (mq.addEventListener) mq.addEventListener('change', again);
    else mq.addListener(again);
  } catch {
    // No media queries: the stored choice stays as applied.
  }
}
