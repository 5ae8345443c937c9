// The interface's copy of the settings and the one ordered chain through which it saves them.

import type { AiConfig, AppSettings } from "../api/types";

export const DEFAULT_AI_CONFIG: AiConfig = {
  provider: "ollama",
  base_url: "http://127.0.0.1:11434/v1",
  api_key: "",
  model: "llama3.2",
};

// What the interface assumes for every top-level key the back-end's document does not carry.
export const FRONTEND_DEFAULTS: AppSettings = {
  theme: "dark",
  language: "ru",
  editor_mode: "live",
  font_size: 16,
  readable_line_length: true,
  show_line_numbers: false,
  keyboard_suggestions: false,
  accent_color: "#8b5cf6",
  auto_update_links: true,
  recent_vaults: [],
  last_vault: null,
  daily_notes_folder: "Ежедневник",
  templates_folder: "Шаблоны",
  attachments_folder: "attachments",
  inbox_note: "Входящие.md",
  ai_config: DEFAULT_AI_CONFIG,
  workspaces: {},
  sync_configs: {},
};

// A shallow merge: a key the document has keeps its value whole (a present `ai_config` replaces the
// default object), and keys the interface does not know are carried along untouched.
export function mergeSettingsDefaults(stored: Partial<AppSettings> | null | undefined): AppSettings {
  const merged: Record<string, unknown> = { ...FRONTEND_DEFAULTS };
  if (stored && typeof stored === "object") {
    for (const [key, value] of Object.entries(stored)) {
      if (value !== undefined && (value !== null || key === "last_vault")) merged[key] = value;
    }
  }
  return merged as unknown as AppSettings;
}

export const MAX_RECENT_VAULTS = 10;

// The vault goes first among the recent vaults (an older entry of the same path leaves), at most ten.
export function withRecentVault(
  recent: AppSettings["recent_vaults"],
  vault: { path: string; name: string },
  now: number,
): AppSettings["recent_vaults"] {
  const rest = recent.filter((entry) => entry.path !== vault.path);
  return [{ path: vault.path, name: vault.name, last_opened_ms: now }, ...rest].slice(0, MAX_RECENT_VAULTS);
}

type Listener = () => void;

// Holds the current settings and saves them in order: every update appends a save of the whole
// merged document to one promise chain, so saves reach the back-end in the order they were made and
// a failed save does not stop the later ones.
export class SettingsStore {
  private current: AppSettings;
  private chain: Promise<void> = Promise.resolve();
  private readonly listeners = new Set<Listener>();

  constructor(
    private readonly save: (settings: AppSettings) => Promise<void>,
    private readonly onError: (error: unknown) => void,
    initial: AppSettings = FRONTEND_DEFAULTS,
  ) {
    this.current = initial;
  }

  get value(): AppSettings {
    return this.current;
  }

  // Takes a document as it stands, without saving it (at start-up and after re-reading).
  replace(settings: AppSettings): void {
    this.current = settings;
    this.emit();
  }

  update(partial: Partial<AppSettings>): Promise<void> {
    this.current = { ...this.current, ...partial };
    this.emit();
    const snapshot = this.current;
    const step = this.chain.then(() => this.save(snapshot)).catch((error) => this.onError(error));
    this.chain = step;
    return step;
  }

  // Resolves when every save asked for so far has finished.
  flush(): Promise<void> {
    return this.chain;
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private emit(): void {
    for (const listener of this.listeners) listener();
  }
}
