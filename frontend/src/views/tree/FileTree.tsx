// The file tree of the left sidebar and the file operations started from it.
//
// Mounting (the workspace does this once per open vault, keyed by the vault path):
//
//   <FileTree
//     vaultPath={vault.path} vaultName={vault.name} tree={tree} language={language}
//     activePath={activeTabPath} narrow={isNarrow}
//     bookmarks={bookmarks} onToggleBookmark={toggleBookmark}
//     host={fileTreeHost}            // FileTreeHost below, built from workspace callbacks
//     dialogs={actionDialogStore}    // optional: one ActionDialogStore shared by the workspace;
//                                    // without it the tree renders its own <ActionDialog>
//     onOps={(ops) => (fileOpsRef.current = ops)} />
//
// `onOps` hands out the FileOps instance (null on unmount); the workspace uses it for the note's
// file-name field (`ops.renameTitle`), for the history-and-trash dialog (<HistoryTrashDialog ops=…>)
// and to withdraw a restore's undo offer when the note is edited (`ops.withdrawUndoOffer`).
// After a rename or move `host.onRenamed(old, new, isDir)` is called; the workspace maps its open
// texts, disk versions, tabs (ids and titles), history, bookmarks and recent notes with
// `remapPaths(old, new, isDir)` from ./remapPaths. After a deletion `host.onDeleted(path, isDir)`
// drops them (`isAtOrBelow`, `dropBelow`, `dropKeysBelow`).

import { isViewBuilt } from "../../state/availability";
import { fileIcon, Icon, type IconName } from "../common/icons";
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type DragEvent,
  type KeyboardEvent,
  type MouseEvent,
} from "react";
import type { TreeNode } from "../../api/types";
import { ActionDialog } from "./ActionDialog";
import { ActionDialogStore, type ActionRequest } from "../../state/actionDialog";
import {
  NOTES_DRAG_TYPE,
  batchDropRefused,
  draggedPaths,
  dropRefused,
  dropTargetFolder,
  notePathsOf,
} from "./dragRules";
import { FileOps, type FileOpsHost } from "./fileOps";
import { isAtOrBelow, remapPaths, remapSet } from "../../lib/remapPaths";
import { treeRenameTarget } from "./renameRules";
import { RowMenu, type MenuItem } from "./RowMenu";
import { dict, text, withoutShortcut } from "./texts";
import {
  ancestorFolders,
  displayName,
  existingFilesInTreeOrder,
  filesBetween,
  indexTree,
  makeCollator,
  folderSorter,
  visibleRows,
  type SortOrder,
  type TreeRow,
} from "./treeModel";
import { DEFAULT_ROW_HEIGHT, pageSize, rowsToDraw, scrollToShow, type Viewport } from "./virtualRows";
import "./tree.css";

// What the tree needs of the workspace; the tree itself supplies the rest of FileOpsHost.
export type FileTreeHost = Omit<FileOpsHost, "tree" | "expandFolder" | "ask" | "language" | "vaultPath">;

export interface FileTreeProps {
  vaultPath: string;
  vaultName: string;
  tree: TreeNode[];
  language: string;
  activePath: string | null;
  narrow?: boolean;
  bookmarks: readonly string[];
  onToggleBookmark(path: string): void;
  host: FileTreeHost;
  dialogs?: ActionDialogStore;
  onOps?(ops: FileOps | null): void;
}

interface MenuState {
  path: string;
  x: number;
  y: number;
  focus: "first" | "last";
}

interface DragState {
  path: string;
  isDir: boolean;
  paths: string[];
}

const PINNED_NONE = -1;

function kindClass(node: TreeNode): string {
  if (node.is_dir) return "dir";
  return node.file_type === "md" || node.file_type === "canvas" || node.file_type === "image" ? node.file_type : "attachment";
}

export function FileTree(props: FileTreeProps) {
  const { vaultPath, vaultName, tree, language, activePath, narrow = false, bookmarks } = props;
  const [order, setOrder] = useState<SortOrder>("name");
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set());
  const [selection, setSelection] = useState<Set<string>>(() => new Set());
  const [anchor, setAnchor] = useState<string | null>(null);
  const [focusedPath, setFocusedPath] = useState<string | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [drag, setDrag] = useState<DragState | null>(null);
  const [dropTarget, setDropTarget] = useState<string | null>(null);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewportHeight, setViewportHeight] = useState(0);
  const [rowHeight, setRowHeight] = useState(DEFAULT_ROW_HEIGHT);
  const lastOpened = useRef<string | null>(null);
  const scrollRef = useRef<HTMLDivElement | null>(null);
  const focusAfterRender = useRef(false);

  const ownDialogs = useMemo(() => new ActionDialogStore(), []);

  const collator = useMemo(() => makeCollator(language), [language]);
  const sorter = useMemo(() => folderSorter(order, collator), [order, collator]);
  const index = useMemo(() => indexTree(tree, sorter), [tree, sorter]);
  const rows = useMemo(() => visibleRows(tree, expanded, sorter), [tree, expanded, sorter]);
  const rowIndex = useMemo(() => {
    const map = new Map<string, number>();
    rows.forEach((row, i) => map.set(row.node.path, i));
    return map;
  }, [rows]);

  // The operations read the newest props at the moment they run.
  const latest = useRef(props);
  latest.current = props;
  const indexRef = useRef(index);
  indexRef.current = index;

  const expandFolder = useCallback((path: string) => {
    setExpanded((prev) => {
      const wanted = [...ancestorFolders(path), path].filter((p) => p !== "" && !prev.has(p));
      if (wanted.length === 0) return prev;
      const next = new Set(prev);
      for (const p of wanted) next.add(p);
      return next;
    });
  }, []);

  const ops = useMemo(() => {
    const host: FileOpsHost = {
      get api() {
        return latest.current.host.api;
      },
      vaultPath: () => latest.current.vaultPath,
      session: () => latest.current.host.session(),
      language: () => latest.current.language,
      autoUpdateLinks: () => latest.current.host.autoUpdateLinks(),
      tree: () => indexRef.current,
      beginFileOperation: () => latest.current.host.beginFileOperation(),
      endFileOperation: () => latest.current.host.endFileOperation(),
      flushPendingWrites: () => latest.current.host.flushPendingWrites(),
      hasPendingEdits: (path) => latest.current.host.hasPendingEdits(path),
      setQuietUntil: (time) => latest.current.host.setQuietUntil(time),
      notify: (message, tone, actions) => latest.current.host.notify(message, tone, actions),
      ask: (request: ActionRequest) => {
        (latest.current.dialogs ?? ownDialogs).open(request);
      },
      refresh: () => latest.current.host.refresh(),
      scheduleSync: (delay) => latest.current.host.scheduleSync(delay),
      onRenamed: (oldPath, newPath, isDir) => {
        const map = remapPaths(oldPath, newPath, isDir);
        setExpanded((prev) => remapSet(prev, map));
        setSelection((prev) => remapSet(prev, map));
        setAnchor((prev) => (prev === null ? prev : map(prev)));
        setFocusedPath((prev) => (prev === null ? prev : map(prev)));
        if (lastOpened.current !== null) lastOpened.current = map(lastOpened.current);
        latest.current.host.onRenamed(oldPath, newPath, isDir);
      },
      onDeleted: (path, isDir) => {
        const gone = (p: string) => isAtOrBelow(p, path, isDir);
        setExpanded((prev) => new Set([...prev].filter((p) => !gone(p))));
        setSelection((prev) => new Set([...prev].filter((p) => !gone(p))));
        setAnchor((prev) => (prev !== null && gone(prev) ? null : prev));
        latest.current.host.onDeleted(path, isDir);
      },
      reloadNotes: (paths) => latest.current.host.reloadNotes(paths),
      onTextReplaced: (path, content) => latest.current.host.onTextReplaced(path, content),
      saveTextNow: (path, content, expected) => latest.current.host.saveTextNow(path, content, expected),
      openNote: (path, options) => latest.current.host.openNote(path, options),
      createNoteInFolder: (folder) => latest.current.host.createNoteInFolder(folder),
      expandFolder,
    };
    return new FileOps(host);
  }, [ownDialogs, expandFolder]);

  useEffect(() => {
    props.onOps?.(ops);
    return () => props.onOps?.(null);
    // The callback is read once per instance of the operations.
  }, [ops]);

  // The folders above the active note open by themselves.
  useEffect(() => {
    if (activePath) {
      const folders = ancestorFolders(activePath);
      if (folders.length > 0) expandFolder(folders[folders.length - 1]);
    }
  }, [activePath, expandFolder]);

  // The selection holds only files that still exist.
  useEffect(() => {
    setSelection((prev) => {
      if (prev.size === 0) return prev;
      const kept = [...prev].filter((p) => index.byPath.has(p));
      return kept.length === prev.size ? prev : new Set(kept);
    });
  }, [index]);

  // ---- Virtual list ----

  const viewport: Viewport = { scrollTop, height: viewportHeight, rowHeight, rowCount: rows.length };

  // The viewport's height comes from a resize observer, whose first report follows the browser's
  // own layout: reading it here would force the layout of the whole window into this task.
  useLayoutEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    if (typeof ResizeObserver === "undefined") {
      setViewportHeight(el.clientHeight);
      return;
    }
    const observer = new ResizeObserver(() => setViewportHeight(el.clientHeight));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  // The row at the top of the viewport stays there when the tree changes above it. A new tree in
  // which that row kept its place (a refresh after a save, a changed date) needs nothing, and the
  // scroll position is not read then: reading it would lay out the whole window in this commit.
  const topRow = useRef<{ path: string; offset: number } | null>(null);
  const placed = useRef<{ top: { path: string; offset: number }; at: number; rowHeight: number } | null>(null);
  useLayoutEffect(() => {
    const el = scrollRef.current;
    const top = topRow.current;
    if (!el || !top) return;
    const at = rowIndex.get(top.path);
    if (at === undefined) return;
    const last = placed.current;
    if (last && last.top === top && last.at === at && last.rowHeight === rowHeight) return;
    placed.current = { top, at, rowHeight };
    const wanted = at * rowHeight + top.offset;
    if (Math.abs(el.scrollTop - wanted) >= 1) {
      el.scrollTop = wanted;
      setScrollTop(el.scrollTop);
    }
  }, [rowIndex, rowHeight]);

  const rememberTop = (value: number) => {
    const at = Math.floor(value / rowHeight);
    const row = rows[at];
    topRow.current = row ? { path: row.node.path, offset: value - at * rowHeight } : null;
  };

  const onScroll = () => {
    const el = scrollRef.current;
    if (!el) return;
    setScrollTop(el.scrollTop);
    rememberTop(el.scrollTop);
    if (menu) setMenu(null);
  };

  // The first drawn row is measured by a resize observer, which reports after the browser's own
  // layout; reading its size while the tree renders would force that layout into the render's task,
  // which for the first paint of a large vault is the longest one.
  const rowObserver = useRef<ResizeObserver | null>(null);
  const takeRowHeight = useCallback((height: number) => {
    if (height > 0) setRowHeight((current) => (Math.abs(height - current) > 0.5 ? height : current));
  }, []);
  const measureRow = useCallback(
    (el: HTMLDivElement | null) => {
      rowObserver.current?.disconnect();
      if (!el) return;
      if (typeof ResizeObserver === "undefined") {
        takeRowHeight(el.getBoundingClientRect().height);
        return;
      }
      rowObserver.current ??= new ResizeObserver((entries) => {
        const box = entries[entries.length - 1]?.borderBoxSize?.[0];
        takeRowHeight(box ? box.blockSize : entries[entries.length - 1].target.getBoundingClientRect().height);
      });
      rowObserver.current.observe(el);
    },
    [takeRowHeight],
  );
  useEffect(() => () => rowObserver.current?.disconnect(), []);

  const focusedIndex = focusedPath === null ? PINNED_NONE : (rowIndex.get(focusedPath) ?? PINNED_NONE);
  const pinned = [
    0,
    focusedIndex,
    activePath === null ? PINNED_NONE : (rowIndex.get(activePath) ?? PINNED_NONE),
    renaming === null ? PINNED_NONE : (rowIndex.get(renaming) ?? PINNED_NONE),
    drag === null ? PINNED_NONE : (rowIndex.get(drag.path) ?? PINNED_NONE),
    menu === null ? PINNED_NONE : (rowIndex.get(menu.path) ?? PINNED_NONE),
  ];
  const drawn = rowsToDraw(viewport, pinned);

  // Keyboard moves put the DOM focus on the row they reach (pinned, so it is in the page).
  useEffect(() => {
    if (!focusAfterRender.current || focusedPath === null) return;
    focusAfterRender.current = false;
    const rowsInPage = scrollRef.current?.querySelectorAll<HTMLElement>("[role=treeitem]") ?? [];
    const el = [...rowsInPage].find((candidate) => candidate.dataset.path === focusedPath);
    el?.focus({ preventScroll: true });
  });

  const moveFocus = (target: number) => {
    if (rows.length === 0) return;
    const clamped = Math.max(0, Math.min(rows.length - 1, target));
    const el = scrollRef.current;
    if (el) {
      const next = scrollToShow({ ...viewport, height: el.clientHeight }, clamped);
      if (next !== el.scrollTop) {
        el.scrollTop = next;
        setScrollTop(next);
        rememberTop(next);
      }
    }
    focusAfterRender.current = true;
    setFocusedPath(rows[clamped].node.path);
  };

  // ---- Selection and opening ----

  const selectionInTreeOrder = useMemo(() => existingFilesInTreeOrder(index, selection), [index, selection]);

  const toggleFolder = (path: string) =>
    setExpanded((prev) => {
      const next = new Set(prev);
      if (next.has(path)) next.delete(path);
      else next.add(path);
      return next;
    });

  const openFile = (node: TreeNode, preview: boolean) => {
    lastOpened.current = node.path;
    latest.current.host.openNote(node.path, preview ? { preview: true } : {});
  };

  const onRowClick = (event: MouseEvent, row: TreeRow) => {
    const { node } = row;
    setFocusedPath(node.path);
    if (event.ctrlKey || event.metaKey) {
      if (node.is_dir) return;
      setSelection((prev) => {
        const next = new Set(prev);
        if (next.size === 0) {
          const last = lastOpened.current ?? activePath;
          if (last && last !== node.path && index.byPath.has(last) && !index.byPath.get(last)!.is_dir) next.add(last);
        }
        if (next.has(node.path)) next.delete(node.path);
        else next.add(node.path);
        return next;
      });
      setAnchor(node.path);
      return;
    }
    if (event.shiftKey) {
      if (node.is_dir) return;
      const from = anchor ?? activePath ?? node.path;
      setSelection(new Set(filesBetween(rows, from, node.path)));
      if (anchor === null) setAnchor(from);
      return;
    }
    setSelection(new Set());
    if (node.is_dir) {
      toggleFolder(node.path);
      return;
    }
    setAnchor(node.path);
    // A second click of a double click must not open the note a second time as a preview.
    if (event.detail > 1) return;
    openFile(node, node.file_type === "md" && !narrow);
  };

  const onRowDoubleClick = (row: TreeRow) => {
    if (row.node.is_dir || row.node.file_type !== "md") return;
    openFile(row.node, false);
  };

  // ---- Menu ----

  const openMenu = (path: string, x: number, y: number, focus: "first" | "last" = "first") => {
    setFocusedPath(path);
    setMenu({ path, x, y, focus });
  };

  const menuItems = (node: TreeNode): MenuItem[] => {
    const count = selection.size;
    if (!node.is_dir && count > 1 && selection.has(node.path)) {
      const paths = selectionInTreeOrder;
      return [
        { id: "batch-move", label: `${text(language, "batchMove")} · ${count}`, run: () => ops.requestBatch(paths, "move") },
        { id: "batch-tag", label: `${text(language, "batchTag")} · ${count}`, run: () => ops.requestBatch(paths, "tag") },
        {
          id: "batch-delete",
          label: `${text(language, "batchDelete")} · ${count}`,
          danger: true,
          run: () => ops.requestBatch(paths, "delete"),
        },
      ];
    }
    const items: MenuItem[] = [];
    if (!node.is_dir) {
      const attachment = kindClass(node) === "attachment";
      items.push({
        id: "open",
        label: attachment ? text(language, "openInDefaultApp") : dict(language, "openNote"),
        run: () => openFile(node, false),
      });
      if (!attachment) {
        items.push({
          id: "split",
          label: dict(language, "openInSplit"),
          run: () => latest.current.host.openNote(node.path, { inSplit: true }),
        });
        const marked = bookmarks.includes(node.path);
        items.push({
          id: "bookmark",
          label: dict(language, marked ? "removeBookmark" : "addBookmark"),
          run: () => latest.current.onToggleBookmark(node.path),
        });
      }
    } else {
      items.push({ id: "new-note", label: dict(language, "newNoteHere"), run: () => ops.newNote(node.path) });
      items.push({
        id: "new-folder",
        label: dict(language, "newFolderHere"),
        run: () => {
          expandFolder(node.path);
          ops.newFolder(node.path);
        },
      });
    }
    items.push({
      id: "rename",
      label: withoutShortcut(dict(language, "rename")),
      shortcut: "F2",
      run: () => startRename(node.path),
    });
    items.push({ id: "delete", label: dict(language, "delete"), danger: true, run: () => ops.requestDeleteEntry(node.path) });
    return items;
  };

  // ---- Rename ----

  const startRename = (path: string) => {
    setMenu(null);
    setFocusedPath(path);
    setRenaming(path);
  };

  const finishRename = (node: TreeNode, typed: string, viaEnter: boolean): boolean => {
    const decision = treeRenameTarget(node, typed);
    if (decision.kind === "invalid") {
      if (viaEnter) {
        latest.current.host.notify(text(language, "invalidAttachmentName"), "error");
        return false;
      }
      setRenaming(null);
      return true;
    }
    setRenaming(null);
    focusAfterRender.current = true;
    if (decision.kind === "rename") void ops.renameEntry(node.path, decision.newPath);
    return true;
  };

  // ---- Drag and drop ----

  const onDragStart = (event: DragEvent, node: TreeNode) => {
    const paths = draggedPaths(node.path, selectionInTreeOrder);
    event.dataTransfer.setData("text/plain", node.path);
    const notes = notePathsOf(paths);
    if (notes.length > 0) event.dataTransfer.setData(NOTES_DRAG_TYPE, JSON.stringify(notes));
    event.dataTransfer.effectAllowed = "copyMove";
    setMenu(null);
    setDrag({ path: node.path, isDir: node.is_dir, paths });
  };

  const refused = (state: DragState, target: string) =>
    state.paths.length > 1 ? batchDropRefused(state.paths, target) : dropRefused(state, target);

  const onDragOver = (event: DragEvent, node: TreeNode | null) => {
    if (!drag) return;
    event.stopPropagation();
    const target = dropTargetFolder(node === null ? null : { path: node.path, isDir: node.is_dir });
    if (refused(drag, target)) {
      event.dataTransfer.dropEffect = "none";
      setDropTarget(null);
      return;
    }
    event.preventDefault();
    event.dataTransfer.dropEffect = "move";
    setDropTarget(target);
  };

  const onDrop = (event: DragEvent, node: TreeNode | null) => {
    const state = drag;
    setDrag(null);
    setDropTarget(null);
    if (!state) return;
    event.preventDefault();
    event.stopPropagation();
    const target = dropTargetFolder(node === null ? null : { path: node.path, isDir: node.is_dir });
    if (refused(state, target)) return;
    if (state.paths.length > 1) ops.requestBatch(state.paths, "move", target);
    else void ops.moveInto(state.path, target);
  };

  // ---- Keys ----

  const onRowKeyDown = (event: KeyboardEvent, row: TreeRow, at: number) => {
    if (renaming !== null) return;
    const { node } = row;
    const page = pageSize({ ...viewport, height: scrollRef.current?.clientHeight ?? viewport.height });
    const handled = () => {
      event.preventDefault();
      event.stopPropagation();
    };
    if (event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey)) {
      handled();
      const rect = (event.currentTarget as HTMLElement).getBoundingClientRect();
      openMenu(node.path, rect.left + 24, rect.bottom);
      return;
    }
    if (event.ctrlKey || event.altKey || event.metaKey) return;
    switch (event.key) {
      case "ArrowDown":
        handled();
        moveFocus(at + 1);
        return;
      case "ArrowUp":
        handled();
        moveFocus(at - 1);
        return;
      case "Home":
        handled();
        moveFocus(0);
        return;
      case "End":
        handled();
        moveFocus(rows.length - 1);
        return;
      case "PageDown":
        handled();
        moveFocus(at + page);
        return;
      case "PageUp":
        handled();
        moveFocus(at - page);
        return;
      case "ArrowLeft": {
        handled();
        if (node.is_dir && expanded.has(node.path)) {
          toggleFolder(node.path);
          return;
        }
        const parent = ancestorFolders(node.path).pop();
        if (parent !== undefined) {
          const parentAt = rowIndex.get(parent);
          if (parentAt !== undefined) moveFocus(parentAt);
        }
        return;
      }
      case "ArrowRight":
        handled();
        if (!node.is_dir) return;
        if (!expanded.has(node.path)) toggleFolder(node.path);
        else if (node.children.length > 0) moveFocus(at + 1);
        return;
      case "Enter":
      case " ":
        handled();
        if (node.is_dir) toggleFolder(node.path);
        else openFile(node, node.file_type === "md" && !narrow);
        return;
      case "F2":
        handled();
        startRename(node.path);
        return;
      case "Delete":
        handled();
        ops.requestDeleteEntry(node.path);
        return;
      case "Escape":
        if (selection.size > 0) {
          handled();
          setSelection(new Set());
        }
        return;
    }
  };

  const onTreeKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Escape" && selection.size > 0 && renaming === null) {
      event.preventDefault();
      setSelection(new Set());
    }
  };

  // ---- Rendering ----

  const title = selection.size > 0 ? `${text(language, "selected")}${selection.size}` : vaultName;
  const menuNode = menu ? index.byPath.get(menu.path) : undefined;

  return (
    <div className="file-tree" onKeyDown={onTreeKeyDown} data-vault={vaultPath}>
      <div className="file-tree-toolbar">
        <span className="file-tree-title" title={title}>
          {title}
        </span>
        <ToolbarButton label={dict(language, "newNote")} icon="newNote" onClick={() => ops.newNote("")} />
        <ToolbarButton
          label={dict(language, "newCanvas")}
          icon="canvas"
          disabled={!isViewBuilt("canvas")}
          onClick={() => ops.newCanvas("")}
        />
        <ToolbarButton label={dict(language, "newFolder")} icon="newFolder" onClick={() => ops.newFolder("")} />
        <ToolbarButton
          label={dict(language, order === "name" ? "sortModified" : "sortName")}
          icon={order === "name" ? "sortByTime" : "sortByName"}
          onClick={() => setOrder((o) => (o === "name" ? "modified" : "name"))}
        />
        <ToolbarButton label={dict(language, "collapseAll")} icon="collapseAll" onClick={() => setExpanded(new Set())} />
      </div>
      <div
        ref={scrollRef}
        className={`file-tree-scroll${dropTarget === "" ? " drop-root" : ""}`}
        role="tree"
        aria-label={text(language, "filesLabel")}
        aria-multiselectable="true"
        onScroll={onScroll}
        onDragOver={(e) => onDragOver(e, null)}
        onDrop={(e) => onDrop(e, null)}
        onDragLeave={(e) => {
          if (e.currentTarget === e.target) setDropTarget(null);
        }}
      >
        {rows.length === 0 ? (
          <p className="file-tree-empty">{dict(language, "emptyVault")}</p>
        ) : (
          <div className="file-tree-rows" style={{ height: rows.length * rowHeight }}>
            {drawn.map((at) => {
              const row = rows[at];
              const { node } = row;
              const shown = displayName(node);
              const isFocused = focusedIndex === at || (focusedIndex === PINNED_NONE && at === 0);
              const classes = [
                "file-tree-row",
                `kind-${kindClass(node)}`,
                node.path === activePath ? "active" : "",
                selection.has(node.path) ? "selected" : "",
                dropTarget !== null && dropTarget !== "" && node.is_dir && node.path === dropTarget ? "drop-target" : "",
                drag?.paths.includes(node.path) ? "dragging" : "",
              ]
                .filter(Boolean)
                .join(" ");
              return (
                <div
                  key={node.path}
                  ref={at === drawn[0] ? measureRow : undefined}
                  className={classes}
                  style={{ top: at * rowHeight, paddingLeft: 8 + row.depth * 14 }}
                  role="treeitem"
                  aria-level={row.depth + 1}
                  aria-expanded={node.is_dir ? expanded.has(node.path) : undefined}
                  aria-selected={selection.has(node.path)}
                  aria-current={node.path === activePath ? "page" : undefined}
                  tabIndex={isFocused ? 0 : -1}
                  data-path={node.path}
                  draggable={renaming !== node.path}
                  onClick={(e) => onRowClick(e, row)}
                  onDoubleClick={() => onRowDoubleClick(row)}
                  onContextMenu={(e) => {
                    e.preventDefault();
                    openMenu(node.path, e.clientX, e.clientY);
                  }}
                  onKeyDown={(e) => onRowKeyDown(e, row, at)}
                  onFocus={() => setFocusedPath(node.path)}
                  onDragStart={(e) => onDragStart(e, node)}
                  onDragOver={(e) => onDragOver(e, node)}
                  onDrop={(e) => onDrop(e, node)}
                  onDragEnd={() => {
                    setDrag(null);
                    setDropTarget(null);
                  }}
                >
                  <span className="file-tree-icon" aria-hidden="true">
                    <Icon name={node.is_dir ? (expanded.has(node.path) ? "expanded" : "collapsed") : fileIcon(node.path)} size={14} />
                  </span>
                  {renaming === node.path ? (
                    <RenameInput
                      initial={shown.name}
                      label={withoutShortcut(dict(language, "rename"))}
                      onDone={(typed, viaEnter) => finishRename(node, typed, viaEnter)}
                      onCancel={() => {
                        setRenaming(null);
                        focusAfterRender.current = true;
                      }}
                    />
                  ) : (
                    <span className="file-tree-name">{shown.name}</span>
                  )}
                  {shown.extension !== null && <span className="file-tree-ext">{shown.extension}</span>}
                  {renaming !== node.path && (
                    <button
                      type="button"
                      className="file-tree-more"
                      tabIndex={isFocused ? 0 : -1}
                      aria-label={`${text(language, "actionsFor")}${shown.name}`}
                      aria-haspopup="menu"
                      onClick={(e) => {
                        e.stopPropagation();
                        const rect = e.currentTarget.getBoundingClientRect();
                        openMenu(node.path, rect.left, rect.bottom);
                      }}
                      onKeyDown={(e) => {
                        if (e.key === "ArrowDown" || e.key === "ArrowUp") {
                          e.preventDefault();
                          e.stopPropagation();
                          const rect = e.currentTarget.getBoundingClientRect();
                          openMenu(node.path, rect.left, rect.bottom, e.key === "ArrowUp" ? "last" : "first");
                        }
                      }}
                    >
                      <Icon name="more" size={14} />
                    </button>
                  )}
                </div>
              );
            })}
          </div>
        )}
      </div>
      {menu && menuNode && (
        <RowMenu
          x={menu.x}
          y={menu.y}
          focus={menu.focus}
          items={menuItems(menuNode)}
          onClose={(refocus) => {
            setMenu(null);
            if (refocus) focusAfterRender.current = true;
          }}
        />
      )}
      {!props.dialogs && <ActionDialog store={ownDialogs} language={language} />}
    </div>
  );
}

function ToolbarButton({ label, icon, onClick, disabled }: { label: string; icon: IconName; onClick: () => void; disabled?: boolean }) {
  const clean = withoutShortcut(label);
  return (
    <button type="button" className="file-tree-tool" aria-label={clean} title={label} disabled={disabled} onClick={onClick}>
      <Icon name={icon} size={16} />
    </button>
  );
}

function RenameInput({
  initial,
  label,
  onDone,
  onCancel,
}: {
  initial: string;
  label: string;
  // Answers whether the field may close.
  onDone: (typed: string, viaEnter: boolean) => boolean;
  onCancel: () => void;
}) {
  const [value, setValue] = useState(initial);
  const closed = useRef(false);
  const ref = useRef<HTMLInputElement | null>(null);
  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);
  return (
    <input
      ref={ref}
      className="file-tree-rename"
      aria-label={label}
      value={value}
      onChange={(e) => setValue(e.target.value)}
      onClick={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.nativeEvent.isComposing) return;
        if (e.key === "Enter") {
          e.preventDefault();
          if (onDone(value, true)) closed.current = true;
        } else if (e.key === "Escape") {
          e.preventDefault();
          closed.current = true;
          onCancel();
        }
      }}
      onBlur={() => {
        if (closed.current) return;
        closed.current = true;
        onDone(value, false);
      }}
    />
  );
}
