// The one module through which the interface talks to the back-end. Views never touch
// `window.lumaretHost` themselves: they call the typed operations below (or `invoke`, `listen` and
// `channel` for the few calls that live outside `appApi`).

import { currentHost, NO_HOST_MESSAGE, type ChannelRef, type Unlisten } from "./host";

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
} as const;

const MAIN_WINDOW = "main";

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

// The application's commands this module calls, with their argument objects and results.
export interface CommandTable {
  get_app_version: { args: undefined; result: string };
  get_platform: { args: undefined; result: string };
  export_text_file: { args: { targetPath: string; content: string }; result: unknown };
}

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

export const appApi = {
  getAppVersion: () => call("get_app_version"),
  getPlatform: () => call("get_platform"),

  // The chosen folder, or null when the dialog was cancelled or answered something else.
  async pickVaultFolder(): Promise<string | null> {
    const picked = await invoke(BUILTIN.dialogOpen, { options: { directory: true, multiple: false } });
    return typeof picked === "string" ? picked : null;
  },

  // The chosen target path, or null when cancelled.
  async chooseSavePath(options: SaveDialogOptions): Promise<string | null> {
    const picked = await invoke(BUILTIN.dialogSave, { options });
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

  isFullscreen: async () => (await invoke(BUILTIN.windowIsFullscreen, { label: MAIN_WINDOW })) === true,
  setFullscreen: (value: boolean) => invoke<void>(BUILTIN.windowSetFullscreen, { label: MAIN_WINDOW, value }),
  destroyWindow: () => invoke<void>(BUILTIN.windowDestroy, { label: MAIN_WINDOW }),

  onIndexProgress: (handler: (payload: unknown) => void) => listen(EVENTS.indexProgress, handler),
  onVaultChanged: (handler: (vaultPath: unknown) => void) => listen(EVENTS.vaultChanged, handler),
  onOpenQuickCapture: (handler: () => void) => listen(EVENTS.openQuickCapture, () => handler()),
  onWindowCloseRequested: (handler: () => void) => listen(EVENTS.windowCloseRequested, () => handler()),
};

export type AppApi = typeof appApi;
