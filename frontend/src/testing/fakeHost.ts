// An in-memory stand-in for the window shell and the back-end, for tests of the interface's logic:
// a vault of files, the settings document, drafts, and the events the back-end would send.

import { vi } from "vitest";
import type { LumaretHost } from "../api/host";
import type { AppSettings, DraftInfo, NoteMeta, TreeNode } from "../api/types";
import { parseNoteMeta } from "../lib/noteParser";

export interface FakeBackend {
  host: LumaretHost;
  files: Map<string, string>;
  settings: Partial<AppSettings>;
  drafts: DraftInfo[];
  // What the index scan reports as skipped.
  skipped: { count: number; files: string[] };
  calls: Array<{ cmd: string; args: Record<string, unknown> }>;
  // Makes a command fail (once, or every time) with the given error.
  failures: Map<string, { error: unknown; once: boolean }>;
  // Commands held until released, to test what happens meanwhile.
  hold(cmd: string): () => void;
  emit(event: string, payload: unknown): void;
  callsOf(cmd: string): Array<Record<string, unknown>>;
}

function treeOf(files: Map<string, string>): TreeNode[] {
  return [...files.keys()].sort().map((path) => ({
    name: path.slice(path.lastIndexOf("/") + 1),
    path,
    is_dir: false,
    file_type: path.endsWith(".md") ? "md" : path.endsWith(".png") ? "image" : "attachment",
    modified_ms: 1,
    children: [],
  }));
}

export function installFakeBackend(options: { vault?: string; files?: Record<string, string>; settings?: Partial<AppSettings> } = {}): FakeBackend {
  const vault = options.vault ?? "/vault";
  const files = new Map(Object.entries(options.files ?? {}));
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const held = new Map<string, Array<() => void>>();
  const holding = new Set<string>();
  const backend: FakeBackend = {
    files,
    settings: options.settings ?? {},
    drafts: [],
    skipped: { count: 0, files: [] },
    calls: [],
    failures: new Map(),
    hold(cmd) {
      holding.add(cmd);
      return () => {
        holding.delete(cmd);
        for (const release of held.get(cmd)?.splice(0) ?? []) release();
      };
    },
    emit(event, payload) {
      for (const handler of listeners.get(event) ?? []) handler(payload);
    },
    callsOf(cmd) {
      return backend.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    },
    host: undefined as unknown as LumaretHost,
  };

  const answer = (cmd: string, args: Record<string, unknown>): unknown => {
    const rel = args.relPath as string;
    switch (cmd) {
      case "get_app_settings":
        return backend.settings;
      case "save_app_settings":
        backend.settings = args.settings as AppSettings;
        return null;
      case "get_platform":
        return "linux";
      case "get_app_version":
        return "1.0.1";
      case "open_vault":
        if (args.path !== vault) throw "No such vault folder";
        return { path: vault, name: vault.slice(vault.lastIndexOf("/") + 1), tree: treeOf(files), index: null };
      case "list_vault_tree":
        return treeOf(files);
      case "scan_vault_index": {
        const notes: NoteMeta[] = [...files].filter(([p]) => p.endsWith(".md")).map(([p, c]) => parseNoteMeta(p, c, 1));
        return { notes, skipped_count: backend.skipped.count, skipped_files: backend.skipped.files, reused: 0 };
      }
      case "read_note":
        if (!files.has(rel)) throw `File not found: ${rel}`;
        return { path: rel, content: files.get(rel), modified_ms: 1 };
      case "write_checked": {
        const current = files.get(rel);
        let copy: string | null = null;
        if (current !== undefined && args.expected !== undefined && current !== args.expected) {
          copy = rel.replace(/\.md$/, " (external 1).md");
          files.set(copy, current);
        }
        files.set(rel, args.content as string);
        return copy;
      }
      case "create_note":
        if (files.has(rel)) throw "File already exists";
        files.set(rel, (args.content as string | null) ?? "");
        return { path: rel, content: files.get(rel), modified_ms: 2 };
      case "put_draft":
        return `rev-${backend.calls.length}`;
      case "list_drafts":
        return { items: backend.drafts, unreadable: 0 };
      case "finish_draft":
        if (args.restore) {
          const path = `Recovered-${args.id}.md`;
          files.set(path, "recovered text");
          return path;
        }
        return null;
      case "consume_pending_share":
        return null;
      case "list_backups":
        return [];
      case "create_backup":
        return { id: `b${backend.calls.length}`, created_ms: 1, files: files.size, bytes: 1, automatic: args.automatic };
      case "list_sync_conflicts":
        return [];
      case "sync_state_health":
        return null;
      case "sync_vault_now":
        return { ok: true, provider: (args.config as { provider: string }).provider, uploaded: 1, downloaded: 0, deleted: 0, conflicts: [], skipped_files: [], message: "WebDAV sync complete (1)", synced_at_ms: Date.now() };
      case "check_for_updates":
        return { current_version: "1.0.1", latest_version: "1.0.1", has_update: false, notes: "", download_url: "", sha256: "" };
      case "plugin:window|destroy":
      case "plugin:window|set_fullscreen":
        return null;
      case "plugin:window|is_fullscreen":
        return false;
      default:
        throw `Command ${cmd} not found`;
    }
  };

  backend.host = {
    platform: "linux",
    invoke: vi.fn(async (cmd: string, rawArgs?: object) => {
      const args = (rawArgs ?? {}) as Record<string, unknown>;
      backend.calls.push({ cmd, args });
      if (holding.has(cmd)) await new Promise<void>((resolve) => (held.get(cmd) ?? held.set(cmd, []).get(cmd)!).push(resolve));
      const failure = backend.failures.get(cmd);
      if (failure) {
        if (failure.once) backend.failures.delete(cmd);
        throw failure.error;
      }
      return answer(cmd, args);
    }),
    listen: vi.fn(async (event: string, handler: (payload: unknown) => void) => {
      const set = listeners.get(event) ?? listeners.set(event, new Set()).get(event)!;
      set.add(handler);
      return () => set.delete(handler);
    }),
    channel: () => ({ __lumaretChannel: "1" }),
  };
  window.lumaretHost = backend.host;
  return backend;
}
