// The window's own dialogs that need no vault, settings and help, and the sync dialog's opener.
// Settings can open on a given section (the AI panel asks for the AI section, the update notice
// for the updates section); each opening gets a fresh number so the dialog knows to go there.

import { SmallStore } from "./smallStore";

export type SettingsSection = "appearance" | "editor" | "vault" | "ai" | "updates" | "hotkeys";

export type AppDialog = "settings" | "help";

export interface AppDialogsState {
  section: SettingsSection;
  opening: number;
  // Whether a sync dialog can be opened; the vault section's button is disabled without one.
  syncAvailable: boolean;
}

export interface AppDialogsDeps {
  current: () => string | null;
  show: (dialog: AppDialog) => void;
  hide: (dialog: AppDialog) => void;
}

export class AppDialogsStore extends SmallStore<AppDialogsState> {
  private syncOpener: (() => void) | null = null;

  constructor(private readonly deps: AppDialogsDeps) {
    super({ section: "appearance", opening: 0, syncAvailable: false });
  }

  openSettings(section: SettingsSection = "appearance"): void {
    this.set({ section, opening: this.value.opening + 1 });
    this.deps.show("settings");
  }

  toggleSettings(): void {
    if (this.deps.current() === "settings") this.deps.hide("settings");
    else this.openSettings();
  }

  toggleHelp(): void {
    if (this.deps.current() === "help") this.deps.hide("help");
    else this.deps.show("help");
  }

  // The synchronisation interface hands its dialog's opener here; null takes it back.
  setSyncDialogOpener(opener: (() => void) | null): void {
    this.syncOpener = opener;
    this.set({ syncAvailable: opener !== null });
  }

  // Closes settings and opens the sync dialog.
  openSync(): void {
    const opener = this.syncOpener;
    if (!opener) return;
    this.deps.hide("settings");
    opener();
  }
}
