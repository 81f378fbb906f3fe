// The backend commands the interface calls, one method each. Arguments are sent under the keys listed beside each
// command, in the order of the method's parameters; an undefined value is left out, which the backend reads as
// absent. Failures reject with the backend's own text. Boot, language, profile and overview-scan commands are
// called directly by the modules that own them (env.ts and the overview store).
import { invoke } from './bridge';
import type { AiAnswer, AiPreset, AiStatus, CategorySummary, SummaryAnswer } from './ai';
import type { Risk } from './risk';

export type Args = Record<string, unknown>;

function command<P extends unknown[], R = unknown>(name: string, ...keys: string[]): (...values: P) => Promise<R> {
  return (...values: P) => {
    return keys.length === 0 ? invoke<R>(name) : invoke<R>(name, argsOf(keys, values));
  };
}

/** Builds the argument object a command receives; exported so the table's key order can be checked. */
export function argsOf(keys: string[], values: unknown[]): Args {
  const args: Args = {};
  keys.forEach((k, i) => {
    if (values[i] !== undefined) args[k] = values[i];
  });
  return args;
}

export interface WatchSettings { enabled: boolean; thresholdMib: number; intervalHours: number; autoClean: boolean; [k: string]: unknown }
export interface Disk { totalBytes: number; usedBytes: number; availableBytes: number }
export interface WatchItem { path: string; fingerprint: string; name: string; allocated: number; category: string }
export interface WatchReport {
  checkedUnix: number;
  items: WatchItem[];
  totalBytes: number;
  disk: Disk | null;
  lowDisk: boolean;
  trashBytes: number | null;
}
export interface WatchStatus { settings: WatchSettings; report: WatchReport | null; checking: boolean }
export type WatchEvent = { kind: 'started' } | { kind: 'cancelled' } | { kind: 'report'; report: WatchReport };
export interface Settings {
  exclusions: string[];
  language?: string;
  profile?: string;
  watch?: WatchSettings;
  globalCleanup?: unknown;
  [k: string]: unknown;
}

export interface ScanStats { allocated: number; logical: number; files: number; dirs: number; denied: number; cloudOnly: number }
export interface ScanSummary {
  root: string;
  stats: ScanStats;
  extensions: { extension: string; files: number; allocated: number }[];
  finishedUnix: number;
  durationMs: number;
  [k: string]: unknown;
}

// ---- cleanup, Trash and history records ----

export type CleanupAction = 'trash' | 'delete';
export interface CleanupItem { path: string; fingerprint: string }

/** A package manager's cache as `tool_status` reports it. */
export interface ToolStatus { id: string; command: string; available: boolean; cachePath: string; cacheBytes: number | null }
export interface ToolResult { freedBytes: number; output: string }
export type IdeItemKind = 'cache' | 'settings' | 'logs' | 'cachedData' | 'vsix' | 'extension';
export type IdeStatus = 'current' | 'old' | 'uninstalled';
export interface IdeItem extends Entry {
  itemKind: IdeItemKind; version: string; status: IdeStatus; recommended: boolean; note: string;
}
export interface IdeProduct {
  name: string; family: 'jetbrains' | 'vscode'; installedVersion: string | null; items: IdeItem[]; reclaimable: number;
}
/** One repository of the Git report, with what exists only on this computer. */
export interface GitProject extends Entry {
  lastCommitUnix: number | null;
  branch: string;
  hasRemote: boolean;
  dirty: number;
  untracked: number;
  unpushed: number;
  stashes: number;
  synced: boolean;
  warnings: string[];
  rebuildable: Entry[];
  rebuildableBytes: number;
}
export type GitEvent =
  | { kind: 'progress'; scanId: number; done: number; total: number; current: string }
  | { kind: 'done'; scanId: number; projects: GitProject[]; gitAvailable: boolean };
export interface SimulatedItem {
  path: string;
  allowed: boolean;
  refusal: string | null;
  risk: Risk | null;
  isDir: boolean;
  allocated: number | null;
  files: number | null;
  warnings: string[];
}
export interface Simulation {
  action: CleanupAction;
  items: SimulatedItem[];
  allowed: number;
  refused: number;
  allowedBytes: number;
  allowedFiles: number;
}
export type Outcome = 'done' | 'skipped' | 'failed';
export interface ItemResult {
  path: string;
  outcome: Outcome;
  message: string | null;
  allocated: number;
  reason?: string;
  trashedTo?: string;
}
export interface CleanupReport {
  action: CleanupAction;
  done: number;
  skipped: number;
  failed: number;
  cancelled: boolean;
  estimatedBytes: number;
  freedBytes: number | null;
  freeBefore: number | null;
  freeAfter: number | null;
  items: ItemResult[];
}
/** Payload of the `cleanup` event. */
export type CleanupEvent =
  | { opId: number; kind: 'item'; index: number; result: ItemResult }
  /** `journalError`: present when the run could not be written to the history. */
  | { opId: number; kind: 'done'; report: CleanupReport; journalError?: string };
export interface TrashInfo { bytes: number | null; items: number | null }
export interface EmptyResult { freedBytes: number; items: number | null }
export type TrashedStatus = 'inTrash' | 'restored' | 'gone' | 'unknown';
export interface Trashed { path: string; trashedTo: string | null; dateUnix: number; allocated: number; status: TrashedStatus }
/** One line of the operation journal; which fields are present depends on `kind`. */
export interface HistoryEntry {
  id: string | number;
  kind: string;
  dateUnix?: number;
  auto?: boolean;
  root?: string;
  files?: number;
  dirs?: number;
  allocated?: number;
  done?: number;
  requested?: number;
  skipped?: number;
  failed?: number;
  cancelled?: boolean;
  detail?: string;
  items?: number | { path: string; outcome: string; message?: string | null; allocated?: number | null }[];
  estimatedBytes?: number;
  freedBytes?: number | null;
  [k: string]: unknown;
}

/** One file, folder or link as every list of the interface shows it; missing sizes are not covered by the scan. */
export interface Entry {
  name: string;
  path: string;
  kind: 'file' | 'dir' | 'symlink';
  allocated: number | null;
  logical: number | null;
  files: number | null;
  dirs: number | null;
  denied: number;
  cloudOnly: boolean;
  hidden: boolean;
  extension: string;
  modifiedUnix: number | null;
  createdUnix: number | null;
  risk: Risk;
  fingerprint: string;
  symlinkTarget: string | null;
}
export interface Listing { path: string; parent: string | null; entries: Entry[]; measured: boolean; unreadable: number; risk: Risk }
export interface Properties extends Entry { accessedUnix: number | null; mode: string | null; hardLinks: number; readable: boolean }
export interface Location {
  key: string;
  name: string;
  path: string;
  kind: string;
  exists: boolean;
  disk: { totalBytes: number; usedBytes: number; availableBytes: number } | null;
}
export interface SearchSpec {
  location: string;
  kind: string;
  minSizeMib: number;
  maxSizeMib: number;
  olderThanDays: number;
  newerThanDays: number;
  extensions: string[];
  nameContains: string[];
  sort: string;
  explanation: string;
}
export interface SearchHit extends Entry { activityUnix: number; note: string | null }
export interface SearchResult { root: string; hits: SearchHit[]; truncated: boolean }

// ---- disks, system space and restore points ----

export type VolumeKind = 'system' | 'data' | 'external' | 'hidden';
export interface Volume {
  name: string;
  mount: string | null;
  fileSystem: string;
  total: number;
  available: number | null;
  used: number;
  kind: VolumeKind | string;
  removable: boolean;
  readOnly: boolean;
  encrypted: boolean | null;
  note: string;
}
/** The tool labels are absent (or null) where the tool or feature does not exist. */
export interface DiskOverview {
  volumes: Volume[];
  hidden: Volume[];
  diskTool?: string | null;
  restoreTool?: string | null;
  restorePoints?: string | null;
}
export interface SystemItem { key: string; label: string; note: string; bytes: number; partial: boolean; path?: string | null }
export interface RestorePoint { id: string; date: string; description: string }
export interface RestoreList { points: RestorePoint[]; used: number | null }
export interface DeleteResult { deleted: number; failed: number; freedBytes: number }
export interface SnapshotInfo { snapshots: { name: string; date: string; id: string }[]; containerFree: number; available: number; purgeable: number }

// ---- installed programs, startup programs, cloud folders ----

export interface AppInfo {
  name: string;
  key: string;
  path: string;
  bundleId: string | null;
  publisher: string | null;
  version: string | null;
  apple: boolean;
  running: boolean;
  allocated: number | null;
  uninstaller: boolean;
}
/** A file or folder a program left behind: an Entry with where it was found and whether it is proposed. */
export interface Leftover extends Entry { note: string; recommended: boolean }
export interface StartupItem {
  id: string;
  name: string;
  command: string;
  location: string;
  system: boolean;
  enabled: boolean;
  protected: string | null;
  publisher: string | null;
}
export interface StartupChange { unix: number; id: string; name: string; enabled: boolean }
export interface CloudProvider { name: string; path: string }
export interface ProviderStats { localBytes: number; localFiles: number; onlineFiles: number }
export interface LocalFile { path: string; name: string; provider: number; allocated: number; lastUsedUnix: number; fingerprint: string }
export interface CloudScan { supported: boolean; providers: CloudProvider[]; stats: ProviderStats[]; files: LocalFile[]; truncated: boolean }
export type FreeOutcome = 'freed' | 'requested' | 'skipped' | 'failed';
export interface FreedItem { path: string; outcome: FreeOutcome; message: string | null; allocated: number }
export interface FreeReport { items: FreedItem[]; freed: number; requested: number; freedBytes: number; cancelled: boolean }
/** Payload of the `cloud-space` event. */
export type CloudSpaceEvent =
  | { scanId: number; kind: 'progress'; files: number; current: string }
  | ({ scanId: number; kind: 'done' } & CloudScan);
/** Payload of the `cloud-free` event. */
export type CloudFreeEvent =
  | { opId: number; kind: 'item'; index: number; result: FreedItem }
  | { opId: number; kind: 'done'; report: FreeReport; freeBefore: number | null; freeAfter: number | null };

type S = string;
type N = number;
type B = boolean;
type U = unknown;

export const api = {
  // Application core
  appReady: command<[], null>('app_ready'),
  openSite: command<[page: S, subject?: S], null>('open_site', 'page', 'subject'),
  getSettings: command<[], Settings>('get_settings'),
  saveSettings: command<[settings: Settings], null>('save_settings', 'settings'),
  setExclusions: command<[paths: S[]], null>('set_exclusions', 'paths'),
  history: command<[limit: N], HistoryEntry[]>('history', 'limit'),
  exportHistory: command<[path: S], N>('export_history', 'path'),
  diskHistory: command<[], U[]>('disk_history'),
  quickLook: command<[path: S], null>('quick_look', 'path'),
  supportReport: command<[full: B], S>('support_report', 'full'),
  saveSupportReport: command<[path: S, full: B], null>('save_support_report', 'path', 'full'),
  // Scanning and storage analysis
  listLocations: command<[], Location[]>('list_locations'),
  startTreeScan: command<[root: S, scanId: N], null>('start_tree_scan', 'root', 'scanId'),
  cancelTreeScan: command<[], null>('cancel_tree_scan'),
  treeSummary: command<[], ScanSummary | null>('tree_summary'),
  listDirectory: command<[path: S], Listing>('list_directory', 'path'),
  properties: command<[path: S], Properties>('properties', 'path'),
  largeFiles: command<[minBytes: N, limit: N], Entry[]>('large_files', 'minBytes', 'limit'),
  revealInFileManager: command<[path: S], null>('reveal_in_file_manager', 'path'),
  appEntry: command<[path: S], Entry>('app_entry', 'path'),
  startDuplicates: command<[root: S, minSize: N, scanId: N], null>('start_duplicates', 'root', 'minSize', 'scanId'),
  cancelDuplicates: command<[], null>('cancel_duplicates'),
  runSearch: command<[spec: SearchSpec, searchId: N], SearchResult | null>('run_search', 'spec', 'searchId'),
  cancelSearch: command<[], null>('cancel_search'),
  // Cleanup and background watch
  simulateCleanup: command<[items: U[], action: CleanupAction], Simulation>('simulate_cleanup', 'items', 'action'),
  startCleanup: command<[items: U[], action: CleanupAction, confirmation: S | undefined, opId: N], null>(
    'start_cleanup', 'items', 'action', 'confirmation', 'opId'),
  cancelCleanup: command<[], null>('cancel_cleanup'),
  trashInfo: command<[], TrashInfo>('trash_info'),
  emptyTrash: command<[], EmptyResult>('empty_trash'),
  trashedItems: command<[], Trashed[]>('trashed_items'),
  restoreItem: command<[path: S], null>('restore_item', 'path'),
  globalCategories: command<[], U[]>('global_categories'),
  globalPreset: command<[mode: S], U>('global_preset', 'mode'),
  startGlobalScan: command<[config: U, scanId: N], null>('start_global_scan', 'config', 'scanId'),
  cancelGlobalScan: command<[], null>('cancel_global_scan'),
  watchStatus: command<[], WatchStatus>('watch_status'),
  watchCheck: command<[], U>('watch_check'),
  setWatch: command<[settings: WatchSettings], U>('set_watch', 'settings'),
  // Disks and system tools
  listApps: command<[], AppInfo[]>('list_apps'),
  appLeftovers: command<[path: S, name: S, publisher: S | undefined], Leftover[]>('app_leftovers', 'path', 'name', 'publisher'),
  runUninstaller: command<[key: S], B>('run_uninstaller', 'key'),
  appInstalled: command<[key: S], B>('app_installed', 'key'),
  startupList: command<[], StartupItem[]>('startup_list'),
  startupSet: command<[id: S, enabled: B], StartupItem>('startup_set', 'id', 'enabled'),
  startupJournal: command<[], StartupChange[]>('startup_journal'),
  startupOpenSettings: command<[], null>('startup_open_settings'),
  snapshotInfo: command<[], SnapshotInfo>('snapshot_info'),
  deleteSnapshots: command<[ids: S[]], DeleteResult>('delete_snapshots', 'ids'),
  diskOverview: command<[], DiskOverview>('disk_overview'),
  systemSpace: command<[measureId: N], SystemItem[] | null>('system_space', 'measureId'),
  cancelSystemSpace: command<[], null>('cancel_system_space'),
  openDiskTool: command<[which: 'disks' | 'restore'], null>('open_disk_tool', 'which'),
  restorePoints: command<[], RestoreList>('restore_points'),
  deleteRestorePoints: command<[ids: S[]], DeleteResult>('delete_restore_points', 'ids'),
  startCloudScan: command<[scanId: N], null>('start_cloud_scan', 'scanId'),
  cancelCloud: command<[], null>('cancel_cloud'),
  startCloudFree: command<[items: CleanupItem[], opId: N], null>('start_cloud_free', 'items', 'opId'),
  // Compression and archiving
  archiveDestinations: command<[], U[]>('archive_destinations'),
  startArchive: command<[paths: S[], destination: S, opId: N], null>('start_archive', 'paths', 'destination', 'opId'),
  cancelArchive: command<[], null>('cancel_archive'),
  startCompressionEstimate: command<[paths: S[], opId: N], null>('start_compression_estimate', 'paths', 'opId'),
  startCompression: command<[paths: S[], target: S, expected: N | null, opId: N], null>(
    'start_compression', 'paths', 'target', 'expected', 'opId'),
  startInPlaceCompression: command<[paths: S[], opId: N], null>('start_in_place_compression', 'paths', 'opId'),
  cancelCompression: command<[], null>('cancel_compression'),
  // Developer tools and projects
  toolStatus: command<[], ToolStatus[]>('tool_status'),
  ideInventory: command<[], IdeProduct[]>('ide_inventory'),
  runDevAction: command<[kind: 'tool' | 'cargo' | 'docker', target: S], ToolResult>('run_dev_action', 'kind', 'target'),
  startGitProjects: command<[extra: S[], scanId: N], null>('start_git_projects', 'extra', 'scanId'),
  cancelGitProjects: command<[], null>('cancel_git_projects'),
  // AI advisor
  aiStatus: command<[], AiStatus>('ai_status'),
  aiPresets: command<[], AiPreset[]>('ai_presets'),
  aiConfigure: command<[provider: S, baseUrl: S, model: S, key: S | null], AiStatus>(
    'ai_configure', 'provider', 'baseUrl', 'model', 'key'),
  aiTest: command<[provider: S, baseUrl: S, key: S | null], S[]>('ai_test', 'provider', 'baseUrl', 'key'),
  setAiConsent: command<[consent: B], null>('set_ai_consent', 'consent'),
  setAiShowNames: command<[show: B], null>('set_ai_show_names', 'show'),
  aiClearCache: command<[], null>('ai_clear_cache'),
  aiOpenPolicy: command<[], null>('ai_open_policy'),
  aiPreview: command<[path: S], unknown>('ai_preview', 'path'),
  aiCached: command<[path: S], AiAnswer | null>('ai_cached', 'path'),
  aiExplain: command<[path: S, refresh: B], AiAnswer>('ai_explain', 'path', 'refresh'),
  aiSummaryPreview: command<[categories: CategorySummary[]], CategorySummary[]>('ai_summary_preview', 'categories'),
  aiSummarize: command<[categories: CategorySummary[]], SummaryAnswer>('ai_summarize', 'categories'),
  aiInterpretSearch: command<[query: S], { spec: SearchSpec; costUsd: number }>('ai_interpret_search', 'query'),
};

export type Api = typeof api;
