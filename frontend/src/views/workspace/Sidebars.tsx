import { withoutShortcut, type TranslationKey } from "../../i18n";
import { backlinkSources } from "../../lib/links";
import { tabTitle } from "../../lib/paths";
import type { LeftView, RightView } from "../../state/controller";
import { useController, useView } from "../app/context";
import { FileList } from "../files/FileList";

const LEFT_VIEWS: Array<[LeftView, TranslationKey, string]> = [
  ["files", "viewFiles", "▤"],
  ["search", "searchTab", "⌕"],
  ["tags", "tagsTab", "#"],
  ["bookmarks", "viewBookmarks", "☆"],
  ["calendar", "calendarTab", "▦"],
];

const RIGHT_VIEWS: Array<[RightView, TranslationKey, string]> = [
  ["backlinks", "viewBacklinks", "⇄"],
  ["outline", "viewOutline", "≡"],
  ["graph", "viewLocalGraph", "◎"],
  ["ai", "viewAi", "✦"],
];

function ViewSwitch<V extends string>({
  views,
  current,
  onSelect,
}: {
  views: Array<[V, TranslationKey, string]>;
  current: V;
  onSelect: (view: V) => void;
}) {
  const controller = useController();
  return (
    <div className="view-switch" role="tablist">
      {views.map(([id, key, glyph]) => {
        const label = withoutShortcut(controller.t(key));
        const active = id === current;
        return (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={active}
            className={active ? "active" : ""}
            title={controller.t(key)}
            aria-label={label}
            onClick={() => onSelect(id)}
          >
            <span aria-hidden="true">{glyph}</span>
            {active && <span className="view-label">{label}</span>}
          </button>
        );
      })}
    </div>
  );
}

function Bookmarks() {
  const controller = useController();
  const { workspace } = useView();
  if (workspace.bookmarks.length === 0) {
    return (
      <div className="empty">
        <p>{controller.t("noBookmarks")}</p>
        <p className="muted">{controller.t("bookmarkHint")}</p>
      </div>
    );
  }
  return (
    <ul className="file-list">
      {workspace.bookmarks.map((path) => (
        <li key={path} className="row">
          <button type="button" className="file-row" onClick={() => void controller.openNote(path)}>
            {tabTitle(path)}
          </button>
          <button
            type="button"
            className="icon"
            aria-label={controller.t("removeBookmark")}
            onClick={() => controller.toggleBookmark(path)}
          >
            ×
          </button>
        </li>
      ))}
    </ul>
  );
}

function Backlinks() {
  const controller = useController();
  const view = useView();
  const path = controller.activeNotePath();
  if (!path) return <p className="muted empty">{controller.t("outlineNoNote")}</p>;
  const sources = backlinkSources(view.index.notes, path);
  if (sources.length === 0) return <p className="muted empty">{controller.t("noBacklinks")}</p>;
  return (
    <ul className="file-list">
      {sources.map((note) => (
        <li key={note.path}>
          <button type="button" className="file-row" onClick={() => void controller.openNote(note.path)}>
            {note.title}
          </button>
        </li>
      ))}
    </ul>
  );
}

function Outline() {
  const controller = useController();
  const view = useView();
  const path = controller.activeNotePath();
  if (!path) return <p className="muted empty">{controller.t("outlineNoNote")}</p>;
  const headings = view.index.notes.find((note) => note.path === path)?.headings ?? [];
  if (headings.length === 0) {
    return (
      <div className="empty">
        <p>{controller.t("noHeadings")}</p>
        <p className="muted">{controller.t("headingHint")}</p>
      </div>
    );
  }
  return (
    <ul className="file-list">
      {headings.map((heading) => (
        <li key={`${heading.line}`}>
          <button
            type="button"
            className="file-row"
            style={{ paddingLeft: 8 + (heading.level - 1) * 12 }}
            onClick={() => void controller.openNote(path, { line: heading.line })}
          >
            {heading.text}
          </button>
        </li>
      ))}
    </ul>
  );
}

export function LeftSidebar() {
  const controller = useController();
  const view = useView();
  return (
    <aside className="sidebar sidebar-left" aria-label={controller.t("viewFiles")}>
      <ViewSwitch views={LEFT_VIEWS} current={view.leftView} onSelect={(v) => controller.setLeftView(v)} />
      <div className="sidebar-body">
        {view.leftView === "files" && <FileList />}
        {view.leftView === "bookmarks" && <Bookmarks />}
        {view.leftView !== "files" && view.leftView !== "bookmarks" && <p className="muted empty">{controller.t("loading")}</p>}
      </div>
    </aside>
  );
}

export function RightSidebar() {
  const controller = useController();
  const view = useView();
  return (
    <aside className="sidebar sidebar-right" aria-label={controller.t("viewBacklinks")}>
      <ViewSwitch views={RIGHT_VIEWS} current={view.rightView} onSelect={(v) => controller.setRightView(v)} />
      <div className="sidebar-body">
        {view.rightView === "backlinks" && <Backlinks />}
        {view.rightView === "outline" && <Outline />}
        {(view.rightView === "graph" || view.rightView === "ai") && (
          <p className="muted empty">{view.rightView === "graph" ? controller.t("localGraphPrompt") : controller.t("loading")}</p>
        )}
      </div>
    </aside>
  );
}
