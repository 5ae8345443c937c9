// The one module through which the interface talks to the back-end. Views never touch
// `window.lumaretHost` themselves: they call the typed operations below (or `call`, `listen` and
// `channel` for the few commands that live outside `appApi`: drafts, conflicts, backups, the AI).

import { currentHost, NO_HOST_MESSAGE, type ChannelRef, type Unlisten } from "./host";
import { invokeDialog } from "./hostDialog";
import { scanIndexInPages } from "./indexPages";
import type { CommandName } from "./commands";
import type {
  AiAnswer,
  AiChatMessage,
  AiConfig,
  AppSettings,
  BackupEntry,
  DraftList,
  IndexPageInfo,
  IndexPageRequest,
  IndexProgress,
  IndexScanResult,
  NoteContent,
  OpenedVault,
  PendingShare,
  PreviewSource,
  SearchHit,
  SearchPage,
  SnapshotInfo,
  SyncConflict,
  SyncConflictDetail,
  SyncHistoryEntry,
  SyncProgress,
  SyncResult,
  SyncStateHealth,
  TrashEntry,
  TreeNode,
  UnlinkedMention,
  UpdateInfo,
  VaultSyncConfig,
} from "./types";

export type { ChannelRef, Unlisten } from "./host";
export { isNativeMode } from "./host";

// Built-in commands of the window shell, checked by the shell against the window's capability.
export const BUILTIN = {
  dialogOpen: "plugin:dialog|open",
  dialogSave: "plugin:dialog|save",
  windowDestroy: "plugin:window|destroy",
  windowIsFullscreen: "plugin:window|is_fullscreen",
  windowSetFullscreen: "plugin:window|set_fullscreen",
} as const;

// Events the back-end and the window shell send to the page.
export const EVENTS = {
  indexProgress: "index-progress",
  vaultChanged: "vault-changed",
  openQuickCapture: "open-quick-capture",
  windowCloseRequested: "window-close-requested",
  syncStateWarning: "sync-state-warning",
} as const;

const MAIN_WINDOW = "main";

// The back-end's answer for a mention scan that was cancelled; a scan the page cancels before it
// started ends with the same text, so callers treat both alike.
export const MENTION_SCAN_CANCELLED = "Mention search cancelled";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface SaveDialogOptions {
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}

type VaultArgs = { vaultPath: string };
type NoteArgs = { vaultPath: string; relPath: string };

// Every application command with its argument object and its result.
export interface CommandTable {
  acknowledge_share: { args: { id: string }; result: PendingShare | null };
  ai_chat_with_vault: {
    args: { config: AiConfig; question: string; history: AiChatMessage[]; sources: PreviewSource[] };
    result: AiAnswer;
  };
  android_vault_export: { args: Record<string, unknown>; result: unknown };
  android_vault_import: { args: Record<string, unknown>; result: unknown };
  append_quick_capture: {
    args: { vaultPath: string; targetRelPath: string; text: string; shareId?: string };
    result: NoteContent;
  };
  begin_mention_scan: { args: undefined; result: number };
  cancel_mention_scan: { args: { requestId: number }; result: unknown };
  check_for_updates: { args: undefined; result: UpdateInfo };
  consume_pending_share: { args: undefined; result: PendingShare | null };
  create_backup: { args: VaultArgs & { automatic: boolean }; result: BackupEntry };
  create_folder: { args: NoteArgs; result: null };
  create_note: { args: NoteArgs & { content: string | null }; result: NoteContent };
  create_vault: { args: { path: string; withDemo: boolean }; result: OpenedVault };
  delete_entry: { args: NoteArgs; result: null };
  download_and_install_update: { args: { url: string; expectedSha256: string }; result: string };
  empty_trash: { args: VaultArgs; result: null };
  export_text_file: { args: { targetPath: string; content: string }; result: unknown };
  find_unlinked_mentions: {
    args: VaultArgs & { targetPath: string; targetTitle: string; requestId: number };
    result: UnlinkedMention[];
  };
  finish_draft: { args: VaultArgs & { id: string; revision: string; restore: boolean }; result: string | null };
  get_app_settings: { args: undefined; result: Partial<AppSettings> };
  get_app_version: { args: undefined; result: string };
  get_default_vault_path: { args: undefined; result: string };
  get_platform: { args: undefined; result: string };
  get_sync_history: { args: VaultArgs & { config: VaultSyncConfig }; result: SyncHistoryEntry[] };
  list_android_vaults: { args: undefined; result: unknown };
  list_backups: { args: VaultArgs; result: BackupEntry[] };
  list_drafts: { args: VaultArgs; result: DraftList };
  list_note_snapshots: { args: NoteArgs; result: SnapshotInfo[] };
  list_sync_conflicts: { args: VaultArgs; result: SyncConflict[] };
  list_trash_entries: { args: VaultArgs; result: TrashEntry[] };
  list_vault_tree: { args: VaultArgs; result: TreeNode[] };
  open_attachment: { args: NoteArgs; result: null };
  open_vault: { args: { path: string }; result: OpenedVault };
  preview_ai_context: {
    args: VaultArgs & { question: string; activeNotePath: string | null };
    result: PreviewSource[];
  };
  purge_trash_entry: { args: VaultArgs & { trashId: string }; result: null };
  put_draft: { args: NoteArgs & { id: string; content: string }; result: string };
  read_asset_data_url: { args: VaultArgs & { refPath: string }; result: string };
  read_note: { args: NoteArgs; result: NoteContent };
  read_note_snapshot: { args: NoteArgs & { snapshotId: string }; result: string };
  read_sync_conflict: { args: VaultArgs & { id: string }; result: SyncConflictDetail };
  rename_entry: {
    args: VaultArgs & {
      oldRelPath: string;
      newRelPath: string;
      updateLinks: boolean;
      previewOnly: boolean;
      approvedFiles?: string[];
    };
    result: string[];
  };
  resolve_sync_conflict: {
    args: VaultArgs & { id: string; originalHash: string; copyHash: string; choice: string };
    result: unknown;
  };
  restore_backup: { args: VaultArgs & { id: string }; result: unknown };
  restore_backup_into: { args: VaultArgs & { id: string; parentPath: string }; result: unknown };
  restore_note_snapshot: { args: NoteArgs & { snapshotId: string }; result: NoteContent };
  restore_trash_entry: { args: VaultArgs & { trashId: string }; result: string };
  save_app_settings: { args: { settings: AppSettings }; result: null };
  save_attachment: {
    args: VaultArgs & { attachmentsFolder: string; fileName: string; dataBase64: string };
    result: string;
  };
  // With `page`, one page of a scan, with `page` in the reply; without it, the whole scan at once.
  scan_vault_index: { args: VaultArgs & { page?: IndexPageRequest }; result: IndexScanResult & { page?: IndexPageInfo } };
  search_vault: {
    args: VaultArgs & { query: string; caseSensitive: boolean; useRegex: boolean; page?: SearchPage };
    result: SearchHit[];
  };
  sync_state_health: { args: VaultArgs & { repairRevision: string | null }; result: SyncStateHealth };
  sync_vault_now: {
    args: VaultArgs & { config: VaultSyncConfig; progress: ChannelRef | null };
    result: SyncResult;
  };
  test_sync_connection: { args: VaultArgs & { config: VaultSyncConfig }; result: string };
  vault_inventory: { args: VaultArgs; result: string[] };
  write_checked: { args: NoteArgs & { content: string; expected?: string }; result: string | null };
  write_note: { args: NoteArgs & { content: string }; result: number };
}

// The table names every command exactly once: a command missing here (or one the back-end does
// not know) is a compile error.
type Same<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false;
const TABLE_NAMES_EVERY_COMMAND: Same<keyof CommandTable, CommandName> = true;
void TABLE_NAMES_EVERY_COMMAND;

export async function invoke<T = unknown>(cmd: string, args?: object): Promise<T> {
  const host = currentHost();
  if (!host) throw NO_HOST_MESSAGE;
  return (await host.invoke(cmd, args)) as T;
}

export async function call<K extends keyof CommandTable>(
  cmd: K,
  ...args: CommandTable[K]["args"] extends undefined ? [] : [CommandTable[K]["args"]]
): Promise<CommandTable[K]["result"]> {
  return invoke<CommandTable[K]["result"]>(cmd, args[0]);
}

export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const host = currentHost();
  if (!host) throw NO_HOST_MESSAGE;
  return host.listen(event, (payload) => handler(payload as T));
}

export function channel<T = unknown>(onMessage: (message: T) => void): ChannelRef {
  const host = currentHost();
  if (!host) throw NO_HOST_MESSAGE;
  return host.channel((message) => onMessage(message as T));
}

// The text of an error value as the interface shows it: application commands reject with a string.
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}

// Undefined members are left out of the argument object, so that an optional argument is absent
// rather than null when it has no value.
function compact<T extends object>(args: T): T {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) if (value !== undefined) out[key] = value;
  return out as T;
}

export const appApi = {
  getAppSettings: () => call("get_app_settings"),
  saveAppSettings: (settings: AppSettings) => call("save_app_settings", { settings }).then((): void => undefined),

  // The chosen folder, or null when the dialog was cancelled or answered something else.
  async pickVaultFolder(): Promise<string | null> {
    const picked = await invokeDialog(BUILTIN.dialogOpen, { options: { directory: true, multiple: false } });
    return typeof picked === "string" ? picked : null;
  },

  openVault: (path: string) => call("open_vault", { path }),
  createVault: (path: string) => call("create_vault", { path, withDemo: false }),
  listVaultTree: (vaultPath: string) => call("list_vault_tree", { vaultPath }),
  vaultInventory: (vaultPath: string) => call("vault_inventory", { vaultPath }),
  // Read in pages, so that a large vault's index never arrives as one reply of tens of megabytes.
  scanVaultIndex: (vaultPath: string) => scanIndexInPages((page) => call("scan_vault_index", { vaultPath, page })),
  readNote: (vaultPath: string, relPath: string) => call("read_note", { vaultPath, relPath }),
  openAttachment: (vaultPath: string, relPath: string) =>
    call("open_attachment", { vaultPath, relPath }).then((): void => undefined),
  // `expected` is the last text read from or written to disk for the note; absent when none is known.
  writeChecked: (vaultPath: string, relPath: string, content: string, expected?: string) =>
    call("write_checked", compact({ vaultPath, relPath, content, expected })),
  // Kept for completeness of the contract; the interface saves notes only through `writeChecked`.
  writeNote: (vaultPath: string, relPath: string, content: string) =>
    call("write_note", { vaultPath, relPath, content }),
  createNote: (vaultPath: string, relPath: string, content?: string | null) =>
    call("create_note", { vaultPath, relPath, content: content ?? null }),
  createFolder: (vaultPath: string, relPath: string) =>
    call("create_folder", { vaultPath, relPath }).then((): void => undefined),
  renameEntry: (
    vaultPath: string,
    oldRelPath: string,
    newRelPath: string,
    updateLinks: boolean,
    previewOnly = false,
    approvedFiles?: string[],
  ) => call("rename_entry", compact({ vaultPath, oldRelPath, newRelPath, updateLinks, previewOnly, approvedFiles })),
  deleteEntry: (vaultPath: string, relPath: string) =>
    call("delete_entry", { vaultPath, relPath }).then((): void => undefined),
  searchVault: (vaultPath: string, query: string, caseSensitive: boolean, useRegex: boolean, page?: SearchPage) =>
    call("search_vault", compact({ vaultPath, query, caseSensitive, useRegex, page })),

  // Starts a mention scan; `signal` aborts it through the back-end's cancellation counter.
  async findUnlinkedMentions(
    vaultPath: string,
    targetPath: string,
    targetTitle: string,
    signal?: AbortSignal,
  ): Promise<UnlinkedMention[]> {
    const requestId = await call("begin_mention_scan");
    const cancel = () => void call("cancel_mention_scan", { requestId }).catch(() => undefined);
    // An abort that came while the scan number was being fetched has no listener to hear it: the
    // scan is cancelled at once instead of being started.
    if (signal?.aborted) {
      cancel();
      throw MENTION_SCAN_CANCELLED;
    }
    signal?.addEventListener("abort", cancel, { once: true });
    try {
      return await call("find_unlinked_mentions", { vaultPath, targetPath, targetTitle, requestId });
    } finally {
      signal?.removeEventListener("abort", cancel);
    }
  },

  saveAttachment: (vaultPath: string, attachmentsFolder: string, fileName: string, dataBase64: string) =>
    call("save_attachment", { vaultPath, attachmentsFolder, fileName, dataBase64 }),
  readAssetDataUrl: (vaultPath: string, refPath: string) => call("read_asset_data_url", { vaultPath, refPath }),

  // The chosen target path, or null when cancelled.
  async chooseSavePath(options: SaveDialogOptions): Promise<string | null> {
    const picked = await invokeDialog(BUILTIN.dialogSave, { options });
    return typeof picked === "string" ? picked : null;
  },

  // True when written, false when the user cancelled the save dialog.
  async exportHtmlFile(defaultName: string, content: string): Promise<boolean> {
    const targetPath = await appApi.chooseSavePath({
      defaultPath: defaultName,
      filters: [{ name: "HTML", extensions: ["html", "htm"] }],
    });
    if (targetPath === null) return false;
    await call("export_text_file", { targetPath, content });
    return true;
  },

  testSyncConnection: (vaultPath: string, config: VaultSyncConfig) =>
    call("test_sync_connection", { vaultPath, config }),
  syncVaultNow: (vaultPath: string, config: VaultSyncConfig, onProgress?: (progress: SyncProgress) => void) =>
    call("sync_vault_now", {
      vaultPath,
      config,
      progress: onProgress ? channel<SyncProgress>(onProgress) : null,
    }),
  getSyncHistory: (vaultPath: string, config: VaultSyncConfig) => call("get_sync_history", { vaultPath, config }),
  getPlatform: () => call("get_platform"),
  getDefaultVaultPath: () => call("get_default_vault_path"),
  listNoteSnapshots: (vaultPath: string, relPath: string) => call("list_note_snapshots", { vaultPath, relPath }),
  readNoteSnapshot: (vaultPath: string, relPath: string, snapshotId: string) =>
    call("read_note_snapshot", { vaultPath, relPath, snapshotId }),
  restoreNoteSnapshot: (vaultPath: string, relPath: string, snapshotId: string) =>
    call("restore_note_snapshot", { vaultPath, relPath, snapshotId }),
  listTrashEntries: (vaultPath: string) => call("list_trash_entries", { vaultPath }),
  restoreTrashEntry: (vaultPath: string, trashId: string) => call("restore_trash_entry", { vaultPath, trashId }),
  purgeTrashEntry: (vaultPath: string, trashId: string) =>
    call("purge_trash_entry", { vaultPath, trashId }).then((): void => undefined),
  emptyTrash: (vaultPath: string) => call("empty_trash", { vaultPath }).then((): void => undefined),
  appendQuickCapture: (vaultPath: string, targetRelPath: string, text: string, shareId?: string) =>
    call("append_quick_capture", compact({ vaultPath, targetRelPath, text, shareId })),
  consumePendingShare: () => call("consume_pending_share"),
  acknowledgeShare: (id: string) => call("acknowledge_share", { id }),
  previewAiContext: (vaultPath: string, question: string, activeNotePath: string | null) =>
    call("preview_ai_context", { vaultPath, question, activeNotePath }),
  aiChatWithVault: (config: AiConfig, question: string, history: AiChatMessage[], sources: PreviewSource[]) =>
    call("ai_chat_with_vault", { config, question, history, sources }),
  getAppVersion: () => call("get_app_version"),
  checkForUpdates: () => call("check_for_updates"),
  downloadAndInstallUpdate: (url: string, expectedSha256: string) =>
    call("download_and_install_update", { url, expectedSha256 }),

  isFullscreen: async () => (await invoke(BUILTIN.windowIsFullscreen, { label: MAIN_WINDOW })) === true,
  setFullscreen: (value: boolean) => invoke<void>(BUILTIN.windowSetFullscreen, { label: MAIN_WINDOW, value }),
  destroyWindow: () => invoke<void>(BUILTIN.windowDestroy, { label: MAIN_WINDOW }),

  onIndexProgress: (handler: (payload: IndexProgress) => void) => listen<IndexProgress>(EVENTS.indexProgress, handler),
  onVaultChanged: (handler: (vaultPath: unknown) => void) => listen(EVENTS.vaultChanged, handler),
  onOpenQuickCapture: (handler: () => void) => listen(EVENTS.openQuickCapture, () => handler()),
  onWindowCloseRequested: (handler: () => void) => listen(EVENTS.windowCloseRequested, () => handler()),
  onSyncStateWarning: (handler: (vaultPath: unknown) => void) => listen(EVENTS.syncStateWarning, handler),
};

export type AppApi = typeof appApi;

// The draft commands, which the draft journal calls beside `appApi`.
export const draftApi = {
  put: (vaultPath: string, relPath: string, id: string, content: string) =>
    call("put_draft", { vaultPath, relPath, id, content }),
  finish: (vaultPath: string, id: string, revision: string, restore: boolean) =>
    call("finish_draft", { vaultPath, id, revision, restore }),
  list: (vaultPath: string) => call("list_drafts", { vaultPath }),
};

export type DraftApi = typeof draftApi;
