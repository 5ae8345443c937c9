// Daily notes and templates: opening (or creating) the note of a day, and inserting a template
// into the active note. The note commands and the create path are the controller's; this module
// only decides what to open, what to create and with which text.

import type { NoteMeta } from "../api/types";
import {
  appendTemplate,
  dailyPath,
  dateText,
  defaultDailyContent,
  fillTemplate,
  findNote,
  normaliseDailyFolder,
  templatePath,
} from "../lib/daily";
import type { AppView } from "./appView";

export interface DailyNotesDeps {
  view: () => AppView;
  now: () => number;
  // The text of a note for reading it (its open text, else from disk); rejects when unreadable.
  readText: (path: string) => Promise<string>;
  // The open text of a note, loading it when needed; undefined when it could not be read.
  loadText: (path: string) => Promise<string | undefined>;
  createNote: (options: { folder: string; title: string; content: string; live: boolean }) => Promise<void>;
  openNote: (path: string) => Promise<boolean>;
  editNote: (path: string, text: string) => void;
  activeNotePath: () => string | undefined;
  untitled: () => string;
  failed: (error: unknown) => void;
}

// What the daily notes need of the controller: its snapshot and its note commands.
export interface DailyNotesHost {
  readonly state: AppView;
  noteText(path: string): Promise<string>;
  loadNote(path: string): Promise<string | undefined>;
  createNote(options: { folder: string; title: string; content: string; live: boolean }): Promise<void>;
  openNote(path: string, options: { focus: boolean }): Promise<boolean>;
  editNote(path: string, text: string): void;
  activeNotePath(): string | undefined;
  t(key: "untitled"): string;
  reportError(error: unknown): void;
}

export function dailyNotesOf(host: DailyNotesHost, now: () => number): DailyNotes {
  return new DailyNotes({
    view: () => host.state,
    now,
    readText: (path) => host.noteText(path),
    loadText: (path) => host.loadNote(path),
    createNote: (options) => host.createNote(options),
    openNote: (path) => host.openNote(path, { focus: true }),
    editNote: (path, text) => host.editNote(path, text),
    activeNotePath: () => host.activeNotePath(),
    untitled: () => host.t("untitled"),
    failed: (error) => host.reportError(error),
  });
}

export class DailyNotes {
  constructor(private readonly deps: DailyNotesDeps) {}

  private notes(): NoteMeta[] {
    return this.deps.view().index.notes;
  }

  // Opens the daily note of a date (YYYY-MM-DD), today's when none is given; a missing note is
  // created from the daily template, or from the default content when there is none.
  async openDaily(date: string = dateText(new Date(this.deps.now()))): Promise<void> {
    const view = this.deps.view();
    if (!view.vault) return;
    const settings = view.settings;
    const path = dailyPath(settings.daily_notes_folder, date);
    const existing = findNote(this.notes(), path);
    if (existing) {
      await this.deps.openNote(existing.path);
      return;
    }
    let content = defaultDailyContent(date);
    const template = findNote(this.notes(), templatePath(settings.templates_folder));
    if (template) {
      try {
        content = fillTemplate(await this.deps.readText(template.path), date, new Date(this.deps.now()));
      } catch {
        // An unreadable template leaves the default content: the day's note still comes.
      }
    }
    await this.deps.createNote({ folder: normaliseDailyFolder(settings.daily_notes_folder), title: date, content, live: true });
  }

  // Inserts a template: appended to the active note's open text, or as a new untitled note in
  // the vault root when no note is active.
  async insertTemplate(templatePathToUse: string): Promise<void> {
    let template: string;
    try {
      template = await this.deps.readText(templatePathToUse);
    } catch (error) {
      this.deps.failed(error);
      return;
    }
    const now = new Date(this.deps.now());
    const active = this.deps.activeNotePath();
    if (active === undefined || !active.toLowerCase().endsWith(".md")) {
      const title = this.deps.untitled();
      await this.deps.createNote({ folder: "", title, content: fillTemplate(template, title, now), live: false });
      return;
    }
    const title = active.replace(/^.*\//, "").replace(/\.md$/i, "");
    const text = await this.deps.loadText(active);
    if (text === undefined) return;
    // The note may have been switched away from while the template was read.
    if (this.deps.activeNotePath() !== active) return;
    this.deps.editNote(active, appendTemplate(text, fillTemplate(template, title, now)));
  }
}
