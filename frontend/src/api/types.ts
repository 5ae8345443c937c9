// The records the back-end returns and accepts, as the page sees them: snake_case fields, numbers as
// JSON numbers, absent optional texts as null.

export type Theme = "dark" | "light";
export type EditorMode = "live" | "reading" | "source";

export interface RecentVault {
  path: string;
  name: string;
  last_opened_ms: number;
}

export interface PersistedTab {
  preview?: boolean;
  pinned?: boolean;
  tab_type: string;
  title: string;
  path: string | null;
}

export interface PersistedPane {
  open_tabs: PersistedTab[];
  active_tab_id: string | null;
  mode: string;
}

export interface WorkspacePersistState {
  panes?: PersistedPane[];
  split_direction?: string;
  focused_index?: number;
  recent_notes?: string[];
  open_tabs?: PersistedTab[];
  active_tab_id?: string | null;
  bookmarks?: string[];
  left_sidebar_open?: boolean;
  right_sidebar_open?: boolean;
  left_width?: number;
  right_width?: number;
}

export interface AiConfig {
  provider: string;
  base_url: string;
  api_key: string;
  model: string;
}

// One vault's synchronisation settings. The interface of the sync dialog fills them; the page keeps
// every key it was given, so nothing is lost on the way back.
export interface VaultSyncConfig {
  enabled: boolean;
  provider: string;
  auto_sync_on_open: boolean;
  auto_sync_on_save: boolean;
  sync_attachments: boolean;
  auto_sync_interval_min: number;
  webdav_preset: string;
  webdav_url: string;
  webdav_remote_dir: string;
  webdav_username: string;
  webdav_password: string;
  e2e_enabled: boolean;
  e2e_passphrase: string;
  git_remote_url: string;
  git_branch: string;
  git_username: string;
  git_token: string;
  git_author_name: string;
  git_author_email: string;
}

export interface AppSettings {
  theme: string;
  language: string;
  editor_mode: string;
  font_size: number;
  readable_line_length: boolean;
  show_line_numbers: boolean;
  keyboard_suggestions: boolean;
  accent_color: string;
  auto_update_links: boolean;
  recent_vaults: RecentVault[];
  last_vault: string | null;
  daily_notes_folder: string;
  templates_folder: string;
  attachments_folder: string;
  inbox_note: string;
  ai_config: AiConfig;
  workspaces: Record<string, WorkspacePersistState>;
  backup_auto?: Record<string, boolean>;
  sync_configs: Record<string, VaultSyncConfig>;
}

export type FileType = "dir" | "md" | "canvas" | "image" | "attachment" | string;

export interface TreeNode {
  name: string;
  path: string;
  is_dir: boolean;
  file_type: FileType;
  modified_ms: number;
  children: TreeNode[];
}

export interface NoteContent {
  path: string;
  content: string;
  modified_ms: number;
}

export interface HeadingItem {
  level: number;
  text: string;
  line: number;
}

export interface WikiLinkItem {
  target: string;
  alias: string | null;
  heading: string | null;
  line: number;
  context: string;
}

export interface NoteMeta {
  path: string;
  title: string;
  headings: HeadingItem[];
  wikilinks: WikiLinkItem[];
  tags: string[];
  aliases: string[];
  frontmatter: Array<[string, string]>;
  modified_ms: number;
  word_count: number;
}

export interface IndexScanResult {
  notes: NoteMeta[];
  skipped_count: number;
  skipped_files: string[];
  reused?: number;
}

// A page of the index scan (see `scanIndexInPages`): which scan it belongs to, where it starts,
// where the next one starts (null after the last), how many notes the whole scan holds and where
// each of its pages starts.
export interface IndexPageRequest {
  scan: number;
  from: number;
}

export interface IndexPageInfo {
  scan: number;
  from: number;
  next: number | null;
  total: number;
  starts?: number[];
}

export interface OpenedVault {
  path: string;
  name: string;
  tree: TreeNode[];
  index: IndexScanResult | null;
}

export interface SearchMatch {
  line: number;
  line_text: string;
  start: number;
  end: number;
  ranges: Array<[number, number]>;
}

export interface SearchHit {
  path: string;
  title: string;
  matches: SearchMatch[];
  line_count: number;
  occurrence_count: number;
}

export interface SearchPage {
  paths: string[];
  offset: number;
}

export interface UnlinkedMention {
  source_path: string;
  source_title: string;
  line: number;
  context: string;
}

export interface TrashEntry {
  id: string;
  unreadable: boolean;
  original_path: string;
  name: string;
  deleted_ms: number;
  is_dir: boolean;
}

export interface SnapshotInfo {
  id: string;
  rel_path: string;
  timestamp_ms: number;
  size_bytes: number;
}

export interface PendingShare {
  id: string;
  text: string;
}

export interface DraftInfo {
  id: string;
  revision: string;
  path: string;
  updated: number;
}

export interface DraftList {
  items: DraftInfo[];
  unreadable: number;
}

export interface SyncProgress {
  phase: string;
  done: number;
  total: number;
  path?: string | null;
}

export interface SyncResult {
  ok: boolean;
  provider: string;
  uploaded: number;
  downloaded: number;
  deleted: number;
  conflicts: string[];
  preserved_edits?: string[];
  skipped_files: string[];
  message: string;
  synced_at_ms: number;
}

export interface SyncHistoryEntry {
  id: string;
  timestamp: string;
  summary: string;
}

export interface SyncConflict {
  id: string;
  original: string;
  copy: string;
  created_ms: number;
}

export interface SyncConflictDetail {
  original_text: string;
  copy_text: string | null;
  original_hash: string;
  copy_hash: string;
}

export interface SyncStateHealth {
  source: string;
  revision: string;
  [key: string]: unknown;
}

export interface BackupEntry {
  id: string;
  created_ms: number;
  files: number;
  bytes: number;
  automatic: boolean;
}

export interface PreviewSource {
  path: string;
  title: string;
  excerpt: string;
  score: number | null;
}

export interface AiChatMessage {
  role: string;
  content: string;
}

export interface AiAnswer {
  answer: string;
  sources: Array<{ path: string; title: string; score: number | null }>;
}

export interface UpdateInfo {
  current_version: string;
  latest_version: string;
  has_update: boolean;
  notes: string;
  download_url: string;
  sha256: string;
}

// The payload of "index-progress": the vault path, notes done and notes skipped.
export type IndexProgress = [string, number, number];
