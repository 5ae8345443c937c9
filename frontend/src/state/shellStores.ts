// The stores of the settings dialog, help, the AI panel, quick capture and updates, built for one
// controller. They reach the rest of the window only through the few calls of `ShellStoresHost`.

import type { AppApi } from "../api/appApi";
import type { AppView, Overlay } from "./appView";
import { AiChatStore, withAnswer } from "./aiChat";
import { AppDialogsStore } from "./appDialogs";
import { QuickCaptureStore } from "./quickCapture";
import { UpdatesStore } from "./updateNotice";

export const CAPTURE_SYNC_DELAY_MS = 2000;

export interface ShellStoresHost {
  readonly state: AppView;
  pick(russian: string, english: string): string;
  whenIdle(): Promise<string | null>;
  saveAll(): Promise<boolean>;
  openChooser(): void;
  requestRefresh(): void;
  scheduleSync(delayMs: number): void;
  syncRunning(): boolean;
  onTextReplaced(path: string, content: string): void;
  activeNotePath(): string | undefined;
  noteText(path: string): Promise<string>;
  editNote(path: string, text: string): void;
}

export interface ShellStores {
  ai: AiChatStore;
  capture: QuickCaptureStore;
  updates: UpdatesStore;
  appDialogs: AppDialogsStore;
}

export function shellStoresOf(
  host: ShellStoresHost,
  api: AppApi,
  overlays: { show: (overlay: Overlay) => void; hide: (overlay: Overlay) => void },
  now: () => number,
): ShellStores {
  const vault = () => host.state.vault?.path ?? null;
  const ai = new AiChatStore({
    preview: (path, question, activeNote) => api.previewAiContext(path, question, activeNote),
    chat: (config, question, history, sources) => api.aiChatWithVault(config, question, history, sources),
    vault,
    activeNote: () => host.activeNotePath(),
    config: () => host.state.settings.ai_config,
    idle: () => host.whenIdle(),
    prepareFailed: () => host.pick("Не удалось подготовить запрос. ", "Could not prepare request. "),
    insert: async (answer) => {
      const path = host.activeNotePath();
      if (!path) return;
      const text = host.state.texts.get(path) ?? (await host.noteText(path));
      if (host.activeNotePath() === path) host.editNote(path, withAnswer(text, answer));
    },
  });
  const capture = new QuickCaptureStore({
    vault,
    settings: () => host.state.settings,
    now: () => new Date(now()),
    busy: () => host.state.fileOperationRunning || host.state.restoring || host.syncRunning(),
    busyText: () => host.pick("Повторите после завершения операции", "Try again once the operation finishes"),
    drain: async () => {
      if (!(await host.saveAll())) throw host.pick("Не удалось сохранить изменения", "Could not save changes");
    },
    append: (path, target, text, shareId) => api.appendQuickCapture(path, target, text, shareId),
    acknowledge: (id) => api.acknowledgeShare(id),
    consume: () => api.consumePendingShare(),
    appended: (path, note) => {
      if (path !== vault()) return;
      host.onTextReplaced(note.path, note.content);
      host.requestRefresh();
      host.scheduleSync(CAPTURE_SYNC_DELAY_MS);
    },
    show: () => overlays.show("quickCapture"),
    hide: () => overlays.hide("quickCapture"),
    openChooser: () => host.openChooser(),
  });
  const updates = new UpdatesStore({
    check: () => api.checkForUpdates(),
    install: (url, sha256) => api.downloadAndInstallUpdate(url, sha256),
  });
  const appDialogs = new AppDialogsStore({
    current: () => host.state.overlay,
    show: (dialog) => overlays.show(dialog),
    hide: (dialog) => overlays.hide(dialog),
  });
  return { ai, capture, updates, appDialogs };
}
