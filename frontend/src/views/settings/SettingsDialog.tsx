// The settings dialog: six sections, a search over every row in both languages, and controls that
// apply at once through the controller's settings chain. Only the AI address waits for Apply.

import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type KeyboardEvent, type ReactNode } from "react";
import { pick, translate, withoutShortcut } from "../../i18n";
import type { Controller } from "../../state/controller";
import { useView } from "../app/context";
import { useNarrowLayout } from "../app/useLayout";
import { Dialog } from "../common/Dialog";
import { Icon } from "../common/icons";
import { AiSettings } from "./AiSettings";
import { HotkeysTable } from "./HotkeysTable";
import {
  ACCENT_SWATCHES,
  rowsOf,
  searchSettings,
  sectionTitle,
  SETTINGS_SECTIONS,
  type SettingsRowId,
  type SettingsSection,
} from "./settingsModel";
import { UpdatesSettings } from "./UpdatesSettings";
import "./settings.css";

const FONT_MIN = 12;
const FONT_MAX = 26;

const CONTROL = 'button[aria-pressed="true"]:not([disabled])';
const FIRST_CONTROL = "button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled])";

export function SettingsDialog({ controller }: { controller: Controller }) {
  const view = useView();
  const dialogs = useSyncExternalStore(controller.appDialogs.subscribe, controller.appDialogs.getSnapshot);
  const narrow = useNarrowLayout();
  const language = view.language;
  const t = (key: Parameters<typeof translate>[1], params?: Record<string, string | number>) => translate(language, key, params);
  const [section, setSection] = useState<SettingsSection>(dialogs.section);
  const [query, setQuery] = useState("");
  const [current, setCurrent] = useState(0);
  const [aiDraft, setAiDraft] = useState<string | null>(null);
  const searchField = useRef<HTMLInputElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const sectionList = useRef<HTMLDivElement>(null);

  // A new opening on a given section (the AI panel, the update notice) goes there.
  useEffect(() => setSection(dialogs.section), [dialogs.opening, dialogs.section]);

  const result = useMemo(() => searchSettings(query, view.platform), [query, view.platform]);
  const searching = query.trim() !== "";
  const matches = result.matches;
  const at = matches.length === 0 ? 0 : Math.min(current, matches.length - 1);
  const currentMatch = searching ? matches[at] : undefined;

  useEffect(() => setCurrent(0), [query]);
  useEffect(() => {
    if (!currentMatch) return;
    body.current?.querySelector(`[data-match="${currentMatch}"]`)?.scrollIntoView?.({ block: "nearest" });
  }, [currentMatch]);

  const move = (step: number) => {
    if (matches.length > 0) setCurrent((at + step + matches.length) % matches.length);
  };

  const focusMatch = () => {
    if (!currentMatch) return;
    const row = body.current?.querySelector<HTMLElement>(`[data-match="${currentMatch}"]`);
    const control = row?.querySelector<HTMLElement>(CONTROL) ?? row?.querySelector<HTMLElement>(FIRST_CONTROL);
    control?.focus();
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Escape" && query !== "") {
      // A query is cleared before anything is closed.
      event.stopPropagation();
      event.preventDefault();
      setQuery("");
      searchField.current?.focus();
      return;
    }
    if ((event.ctrlKey || event.metaKey) && event.code === "KeyF") {
      event.preventDefault();
      event.stopPropagation();
      searchField.current?.focus();
      searchField.current?.select();
    }
  };

  const onSearchKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (!searching) return;
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      move(event.key === "ArrowDown" ? 1 : -1);
    } else if (event.key === "Enter") {
      event.preventDefault();
      focusMatch();
    }
  };

  const onSectionKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const index = SETTINGS_SECTIONS.indexOf(section);
    let next: number | null = null;
    if (event.key === "ArrowDown") next = (index + 1) % SETTINGS_SECTIONS.length;
    else if (event.key === "ArrowUp") next = (index - 1 + SETTINGS_SECTIONS.length) % SETTINGS_SECTIONS.length;
    else if (event.key === "Home") next = 0;
    else if (event.key === "End") next = SETTINGS_SECTIONS.length - 1;
    if (next === null) return;
    event.preventDefault();
    const chosen = SETTINGS_SECTIONS[next];
    setSection(chosen);
    sectionList.current?.querySelector<HTMLElement>(`[data-section="${chosen}"]`)?.focus();
  };

  const shownSections = searching
    ? SETTINGS_SECTIONS.filter((s) => (s === "hotkeys" ? result.shortcuts.length > 0 : rowsOf(s).some((id) => result.rows.includes(id))))
    : [section];

  return (
    <Dialog onClose={() => controller.closeOverlay("settings")} className="settings-dialog">
      <div className="settings-layout" onKeyDown={onKeyDown}>
        <header className="settings-header">
          <h2>{t("settingsTitle")}</h2>
          <button type="button" className="icon" aria-label={t("close")} title={t("close")} onClick={() => controller.closeOverlay("settings")}>
            <Icon name="close" />
          </button>
        </header>
        <div className="settings-search">
          <input
            ref={searchField}
            data-autofocus
            type="search"
            value={query}
            placeholder={t("findSetting")}
            aria-label={t("findSetting")}
            onChange={(event) => setQuery(event.target.value)}
            onKeyDown={onSearchKey}
          />
          {searching && matches.length > 0 && (
            <>
              <span className="settings-counter" aria-live="polite">
                <span aria-hidden="true">
                  {at + 1} / {matches.length}
                </span>
                <span className="visually-hidden">{t("settingsSearchResult", { matches: `${at + 1} / ${matches.length}` })}</span>
              </span>
              {matches.length >= 2 && (
                <>
                  <button type="button" className="icon" onClick={() => move(-1)} aria-label={pick(language, "Предыдущее совпадение", "Previous match")}>
                    ↑
                  </button>
                  <button type="button" className="icon" onClick={() => move(1)} aria-label={pick(language, "Следующее совпадение", "Next match")}>
                    ↓
                  </button>
                </>
              )}
            </>
          )}
        </div>
        {searching && matches.length > 0 && (
          <p className="muted settings-hint">{pick(language, "↑ ↓ Выбрать результат · Enter Перейти к настройке", "↑ ↓ Select result · Enter Focus setting")}</p>
        )}
        <div className="settings-main">
          {!searching &&
            (narrow ? (
              <label className="settings-section-choice">
                <span>{pick(language, "Раздел настроек", "Settings section")}</span>
                <select value={section} onChange={(event) => setSection(event.target.value as SettingsSection)}>
                  {SETTINGS_SECTIONS.map((s) => (
                    <option key={s} value={s}>
                      {sectionTitle(language, s)}
                    </option>
                  ))}
                </select>
              </label>
            ) : (
              <div ref={sectionList} className="settings-sections" role="tablist" aria-orientation="vertical" onKeyDown={onSectionKey}>
                {SETTINGS_SECTIONS.map((s) => (
                  <button
                    key={s}
                    type="button"
                    role="tab"
                    data-section={s}
                    aria-selected={s === section}
                    tabIndex={s === section ? 0 : -1}
                    onClick={() => setSection(s)}
                  >
                    {sectionTitle(language, s)}
                  </button>
                ))}
              </div>
            ))}
          <div ref={body} className="settings-body" role={searching ? undefined : "tabpanel"}>
            {searching && matches.length === 0 && (
              <div className="settings-empty">
                <p>{t("noSettings")}</p>
                <button type="button" onClick={() => setQuery("")}>
                  {t("resetSearch")}
                </button>
              </div>
            )}
            {shownSections.map((s) => (
              <section key={s} className="settings-section" aria-label={sectionTitle(language, s)}>
                {searching && <h3>{sectionTitle(language, s)}</h3>}
                {s === "hotkeys" ? (
                  <div data-match="hotkeys" className={currentMatch === "hotkeys" ? "settings-current" : undefined}>
                    <HotkeysTable language={language} rows={result.shortcuts} />
                  </div>
                ) : (
                  <SectionRows
                    controller={controller}
                    section={s}
                    rows={searching ? rowsOf(s).filter((id) => result.rows.includes(id)) : rowsOf(s)}
                    current={currentMatch}
                    aiDraft={aiDraft}
                    setAiDraft={setAiDraft}
                  />
                )}
              </section>
            ))}
          </div>
        </div>
      </div>
    </Dialog>
  );
}

function SectionRows({
  controller,
  section,
  rows,
  current,
  aiDraft,
  setAiDraft,
}: {
  controller: Controller;
  section: SettingsSection;
  rows: SettingsRowId[];
  current: string | undefined;
  aiDraft: string | null;
  setAiDraft: (draft: string | null) => void;
}) {
  const view = useView();
  const language = view.language;
  const settings = view.settings;
  const t = (key: Parameters<typeof translate>[1]) => translate(language, key);
  const set = (change: Partial<typeof settings>) => void controller.updateSettings(change);
  const dialogs = useSyncExternalStore(controller.appDialogs.subscribe, controller.appDialogs.getSnapshot);

  if (section === "ai") return <AiSettings controller={controller} rows={rows} current={current} draft={aiDraft} setDraft={setAiDraft} />;
  if (section === "updates") return rows.includes("updates") ? <UpdatesSettings controller={controller} current={current} /> : null;

  const row = (id: SettingsRowId, label: string, control: ReactNode, hint?: string) =>
    rows.includes(id) && (
      <div key={id} className={`settings-row${current === id ? " settings-current" : ""}`} data-match={id}>
        <div className="settings-label">
          <span id={`setting-${id}`}>{label}</span>
          {hint && <span className="muted">{hint}</span>}
        </div>
        <div className="settings-control">{control}</div>
      </div>
    );
  const choice = <T extends string>(id: SettingsRowId, value: T, options: Array<[T, string]>, apply: (v: T) => void) => (
    <div className="settings-choice" role="group" aria-labelledby={`setting-${id}`}>
      {options.map(([option, text]) => (
        <button key={option} type="button" aria-pressed={value === option} onClick={() => apply(option)}>
          {text}
        </button>
      ))}
    </div>
  );
  const toggle = (id: SettingsRowId, value: boolean, apply: (v: boolean) => void) => (
    <input type="checkbox" role="switch" aria-labelledby={`setting-${id}`} checked={value} onChange={(event) => apply(event.target.checked)} />
  );
  const text = (id: SettingsRowId, value: string, apply: (v: string) => void) => (
    <input type="text" aria-labelledby={`setting-${id}`} value={value} onChange={(event) => apply(event.target.value)} />
  );

  if (section === "appearance") {
    return (
      <>
        {row(
          "theme",
          t("themeLabel"),
          choice("theme", settings.theme === "light" ? "light" : "dark", [["dark", t("themeDark")], ["light", t("themeLight")]], (theme) => set({ theme })),
        )}
        {row(
          "language",
          t("languageLabel"),
          choice("language", language, [["ru", "Русский"], ["en", "English"]], (value) => set({ language: value })),
        )}
        {row(
          "accent",
          t("accentColorLabel"),
          <div className="settings-swatches" role="group" aria-labelledby="setting-accent">
            {ACCENT_SWATCHES.map((swatch) => (
              <button
                key={swatch.color}
                type="button"
                className="settings-swatch"
                style={{ background: swatch.color }}
                aria-pressed={settings.accent_color.toLowerCase() === swatch.color}
                aria-label={language === "en" ? swatch.en : swatch.ru}
                title={language === "en" ? swatch.en : swatch.ru}
                onClick={() => set({ accent_color: swatch.color })}
              />
            ))}
          </div>,
        )}
      </>
    );
  }
  if (section === "editor") {
    return (
      <>
        {row(
          "fontSize",
          t("fontSizeLabel"),
          <span className="settings-slider">
            <input
              type="range"
              min={FONT_MIN}
              max={FONT_MAX}
              step={1}
              aria-labelledby="setting-fontSize"
              value={Math.min(FONT_MAX, Math.max(FONT_MIN, settings.font_size))}
              onChange={(event) => set({ font_size: Number(event.target.value) })}
            />
            <output>{settings.font_size} px</output>
          </span>,
        )}
        {row(
          "defaultMode",
          withoutShortcut(t("defaultModeLabel")),
          choice(
            "defaultMode",
            settings.editor_mode,
            [
              ["live", t("modeLive")],
              ["source", t("modeSource")],
              ["reading", t("modeReading")],
            ],
            (editor_mode) => set({ editor_mode }),
          ),
        )}
        {row("readableLine", t("readableLineLabel"), toggle("readableLine", settings.readable_line_length, (v) => set({ readable_line_length: v })))}
        {row(
          "keyboardSuggestions",
          t("keyboardSuggestionsLabel"),
          toggle("keyboardSuggestions", settings.keyboard_suggestions, (v) => set({ keyboard_suggestions: v })),
          t("keyboardSuggestionsHint"),
        )}
        {row("lineNumbers", t("lineNumbersLabel"), toggle("lineNumbers", settings.show_line_numbers, (v) => set({ show_line_numbers: v })))}
      </>
    );
  }
  // The vault section.
  return (
    <>
      {row(
        "cloudSync",
        t("cloudSync"),
        <button
          type="button"
          disabled={!dialogs.syncAvailable || !view.vault}
          title={dialogs.syncAvailable ? t("openCloudSyncBtn") : pick(language, "Синхронизация пока недоступна в этой версии.", "Sync is not available in this version yet.")}
          onClick={() => controller.appDialogs.openSync()}
        >
          {t("openCloudSyncBtn")}
        </button>,
      )}
      {row("autoUpdateLinks", t("autoUpdateLinksLabel"), toggle("autoUpdateLinks", settings.auto_update_links, (v) => set({ auto_update_links: v })))}
      {row("dailyFolder", t("dailyFolderLabel"), text("dailyFolder", settings.daily_notes_folder, (v) => set({ daily_notes_folder: v })))}
      {row("templatesFolder", t("templatesFolderLabel"), text("templatesFolder", settings.templates_folder, (v) => set({ templates_folder: v })))}
      {row(
        "attachmentsFolder",
        t("attachmentsFolderLabel"),
        text("attachmentsFolder", settings.attachments_folder, (v) => set({ attachments_folder: v })),
      )}
      {row("inboxNote", t("aiInboxLabel"), text("inboxNote", settings.inbox_note, (v) => set({ inbox_note: v })))}
    </>
  );
}
