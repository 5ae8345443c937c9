import { useMemo } from "react";
import { appApi } from "../../api/appApi";
import { withoutShortcut, type TranslationKey } from "../../i18n";
import type { LeftView, RightView } from "../../state/controller";
import { isViewBuilt, type PlannedView } from "../../state/availability";
import { activeTab, focusedPane } from "../../state/workspace";
import { Icon, type IconName } from "../common/icons";
import { useController, useView } from "../app/context";
import { BookmarksView } from "../panels/BookmarksView";
import { CalendarView } from "../calendar/CalendarView";
import { lazyView } from "../common/LazyView";
import type { LinksViewProps } from "../panels/LinksView";
import { OutlineView } from "../panels/OutlineView";
import { TagsView } from "../panels/TagsView";
import { SearchView } from "../search/SearchView";
import { FileTree } from "../tree/FileTree";
import type { FileOps } from "../tree/fileOps";
import { fileTreeHost } from "./fileTreeHost";

// The links view brings the link maps' incremental builders; it loads when first shown.
const AiPanel = lazyView<{ controller: ReturnType<typeof useController> }>(() =>
  import("../ai/AiPanel").then((module) => ({ default: module.AiPanel })),
);
const LocalGraphView = lazyView<{ center: string }>(() => import("../graph/GraphView").then((module) => ({ default: module.LocalGraphView })));
const LinksView = lazyView<LinksViewProps>(() => import("../panels/LinksView").then((module) => ({ default: module.LinksView })));

// Each view: its id, its label, its icon and, for a view this build does not have yet, its name
// in the list of planned views (shown disabled).
type ViewEntry<V> = [V, TranslationKey, IconName, PlannedView?];

const LEFT_VIEWS: Array<ViewEntry<LeftView>> = [
  ["files", "viewFiles", "files"],
  ["search", "searchTab", "search"],
  ["tags", "tagsTab", "tags"],
  ["bookmarks", "viewBookmarks", "bookmark"],
  ["calendar", "calendarTab", "calendar", "calendar"],
];

const RIGHT_VIEWS: Array<ViewEntry<RightView>> = [
  ["backlinks", "viewBacklinks", "backlinks"],
  ["outline", "viewOutline", "outline"],
  ["graph", "viewLocalGraph", "graph", "localGraph"],
  ["ai", "viewAi", "ai", "ai"],
];

function ViewSwitch<V extends string>({
  views,
  current,
  onSelect,
}: {
  views: Array<ViewEntry<V>>;
  current: V;
  onSelect: (view: V) => void;
}) {
  const controller = useController();
  return (
    <div className="view-switch" role="tablist">
      {views.map(([id, key, icon, planned]) => {
        const label = withoutShortcut(controller.t(key));
        const active = id === current;
        const disabled = planned !== undefined && !isViewBuilt(planned);
        return (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={active}
            className={active ? "active" : ""}
            title={controller.t(key)}
            aria-label={label}
            disabled={disabled}
            onClick={() => onSelect(id)}
          >
            <Icon name={icon} size={16} />
            {active && <span className="view-label">{label}</span>}
          </button>
        );
      })}
    </div>
  );
}

// The path of the focused pane's active tab, whatever kind of file it shows.
function useActivePath(): string | null {
  const { workspace } = useView();
  return activeTab(focusedPane(workspace))?.path ?? null;
}

// The left sidebar stays mounted while the vault is open, even while it is hidden: the tree holds
// the file operations the rest of the workspace uses, and the search keeps its query.
export function LeftSidebar({ shown, narrow, onOps }: { shown: boolean; narrow: boolean; onOps: (ops: FileOps | null) => void }) {
  const controller = useController();
  const view = useView();
  const activePath = useActivePath();
  const host = useMemo(() => fileTreeHost(controller), [controller]);
  const vault = view.vault!;
  const { leftView, language } = view;
  return (
    <aside className="sidebar sidebar-left" aria-label={controller.t("viewFiles")}>
      <ViewSwitch views={LEFT_VIEWS} current={leftView} onSelect={(v) => controller.setLeftView(v)} />
      <div className="sidebar-body sidebar-files" hidden={leftView !== "files"}>
        <FileTree
          key={vault.path}
          vaultPath={vault.path}
          vaultName={vault.name}
          tree={view.tree}
          language={language}
          activePath={activePath}
          narrow={narrow}
          bookmarks={view.workspace.bookmarks}
          onToggleBookmark={(path) => controller.toggleBookmark(path)}
          host={host}
          dialogs={controller.dialogs}
          onOps={onOps}
        />
      </div>
      <div className="sidebar-body" hidden={leftView !== "search"}>
        <SearchView
          key={vault.path}
          language={language}
          vaultPath={vault.path}
          session={controller.queue.session()}
          visible={shown && leftView === "search"}
          search={appApi.searchVault}
          onOpenNote={(path, line) => void controller.openNote(path, { line })}
          focusRequest={view.searchFocus}
        />
      </div>
      {leftView === "tags" && (
        <div className="sidebar-body">
          <TagsView
            language={language}
            notes={view.index.notes}
            indexStatus={view.index.status}
            onOpenNote={(path) => void controller.openNote(path)}
            expandRequest={view.tagRequest}
          />
        </div>
      )}
      {leftView === "bookmarks" && (
        <div className="sidebar-body">
          <BookmarksView
            language={language}
            bookmarks={view.workspace.bookmarks}
            onOpen={(path) => void controller.openNote(path)}
            onRemove={(path) => controller.toggleBookmark(path)}
          />
        </div>
      )}
      {leftView === "calendar" && (
        <div className="sidebar-body">
          <CalendarView key={vault.path} />
        </div>
      )}
    </aside>
  );
}

export function RightSidebar() {
  const controller = useController();
  const view = useView();
  const activePath = useActivePath();
  const notePath = activePath !== null && activePath.toLowerCase().endsWith(".md") ? activePath : null;
  const note = useMemo(() => (notePath ? (view.index.notes.find((n) => n.path === notePath) ?? null) : null), [view.index.notes, notePath]);
  const vault = view.vault!;
  const { language } = view;
  return (
    <aside className="sidebar sidebar-right" aria-label={controller.t("viewBacklinks")}>
      <ViewSwitch views={RIGHT_VIEWS} current={view.rightView} onSelect={(v) => controller.setRightView(v)} />
      <div className="sidebar-body">
        {view.rightView === "backlinks" && (
          <LinksView
            language={language}
            vaultPath={vault.path}
            session={controller.queue.session()}
            notes={view.index.notes}
            indexStatus={view.index.status}
            activePath={notePath}
            treeSnapshot={view.tree}
            writeClock={controller.queue.clock()}
            findUnlinkedMentions={appApi.findUnlinkedMentions}
            drainWrites={() => controller.queue.drain()}
            readNoteText={async (path) => {
              const text = await controller.loadNote(path);
              if (text === undefined) throw controller.pick("Не удалось прочитать заметку", "Could not read the note");
              return text;
            }}
            saveNoteText={(path, text) => controller.editNote(path, text)}
            onOpenNote={(path, line) => void controller.openNote(path, { line })}
            onCreateNote={(title) => void controller.createNote({ title })}
            notify={(message, tone) => controller.notice(message, tone)}
          />
        )}
        {view.rightView === "outline" && (
          <OutlineView language={language} note={note} onJump={(line) => notePath && void controller.openNote(notePath, { line })} />
        )}
        {view.rightView === "graph" &&
          (notePath ? (
            <div className="sidebar-graph">
              <LocalGraphView key={vault.path} center={notePath} />
            </div>
          ) : (
            <p className="muted empty">{controller.t("localGraphPrompt")}</p>
          ))}
        {view.rightView === "ai" && <AiPanel controller={controller} />}
      </div>
    </aside>
  );
}
