// Calls to the application shell itself (not backend commands). They travel through the same bridge `invoke`,
// under names prefixed "framework:":
//
//   "framework:app_version"                                          → string
//   "framework:home_dir"                                             → string (the user's home folder)
//   "framework:dialog_open"   {directory, multiple, title?}          → string | string[] | null
//   "framework:dialog_save"   {defaultPath?, filters?: [{name, extensions}], title?} → string | null
//   "framework:updater_check"                                        → null | {version, date, body}
//   "framework:updater_install"                                      → null; emits "framework:updater-progress"
//                                                                      {downloaded, total} while downloading
//   "framework:relaunch"                                             → null
//
// The shell verifies an update's signature before installing it; the page only starts and follows the steps.
import { invoke, listen } from './bridge';

export interface UpdateInfo {
  version: string;
  date?: string | null;
  body?: string | null;
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export function appVersion(): Promise<string> {
  return invoke<string>('framework:app_version');
}

export function homeDir(): Promise<string> {
  return invoke<string>('framework:home_dir');
}

export function dialogOpen(options: { directory: boolean; multiple: boolean; title?: string }): Promise<string | string[] | null> {
  return invoke<string | string[] | null>('framework:dialog_open', options);
}

export function dialogSave(options: { defaultPath?: string; filters?: DialogFilter[]; title?: string }): Promise<string | null> {
  return invoke<string | null>('framework:dialog_save', options);
}

/** Picks a single folder; null when the dialog was cancelled. */
export async function pickFolder(title: string): Promise<string | null> {
  const r = await dialogOpen({ directory: true, multiple: false, title });
  if (Array.isArray(r)) return r[0] ?? null;
  return typeof r === 'string' && r !== '' ? r : null;
}

export async function updaterCheck(): Promise<UpdateInfo | null> {
  const r = await invoke<UpdateInfo | null>('framework:updater_check');
  return r && typeof r === 'object' && typeof r.version === 'string' ? r : null;
}

export interface DownloadProgress {
  downloaded: number;
  total?: number | null;
}

/** Downloads and installs the update found by the last check, reporting the bytes received so far. */
export async function updaterInstall(onProgress: (p: DownloadProgress) => void): Promise<void> {
  const off = listen('framework:updater-progress', (p: DownloadProgress) => {
    if (p && typeof p.downloaded === 'number') onProgress(p);
  });
  try {
    await invoke('framework:updater_install');
  } finally {
    off?.();
  }
}

export function relaunch(): Promise<void> {
  return invoke<null>('framework:relaunch').then(() => undefined);
}
