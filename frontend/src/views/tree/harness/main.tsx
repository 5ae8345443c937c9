// A page that shows the file tree on its own over the real back-end, with the smallest workspace
// around it: one open note, one notice and the history-and-trash dialog. The browser tests of the
// tree load it beside the application's own page (it is not part of the application's build), with
// the vault to open in the query (?vault=/path).

import { useEffect, useMemo, useRef, useState } from "react";
import { createRoot } from "react-dom/client";
import { appApi, errorText } from "../../../api/appApi";
import type { TreeNode } from "../../../api/types";
import type { NoticeAction, NoticeTone } from "../../../state/notices";
import { FileTree, type FileTreeHost } from "../FileTree";
import type { FileOps } from "../fileOps";
import { HistoryTrashDialog } from "../HistoryTrashDialog";
import { isAtOrBelow, remapList, remapPaths } from "../../../lib/remapPaths";
import { joinPath } from "../treeModel";
import "../../../styles.css";

interface Shown {
  message: string;
  tone: NoticeTone;
  actions: NoticeAction[];
}

declare global {
  interface Window {
    __treeLog?: unknown[];
  }
}

function Harness({ vaultPath, language }: { vaultPath: string; language: string }) {
  const [tree, setTree] = useState<TreeNode[] | null>(null);
  const [name, setName] = useState("");
  const [active, setActive] = useState<string | null>(null);
  const [textShown, setTextShown] = useState("");
  const [notice, setNotice] = useState<Shown | null>(null);
  const [bookmarks, setBookmarks] = useState<string[]>([]);
  const [historyOpen, setHistoryOpen] = useState(false);
  const [ops, setOps] = useState<FileOps | null>(null);
  const busy = useRef(false);
  const activeRef = useRef<string | null>(null);
  activeRef.current = active;
  const log = useMemo(() => {
    window.__treeLog = [];
    return window.__treeLog;
  }, []);

  const refresh = async () => setTree(await appApi.listVaultTree(vaultPath));

  const open = async (path: string) => {
    setActive(path);
    if (path.toLowerCase().endsWith(".md") || path.toLowerCase().endsWith(".canvas")) {
      setTextShown((await appApi.readNote(vaultPath, path)).content);
    } else {
      setTextShown("");
    }
  };

  useEffect(() => {
    appApi.openVault(vaultPath).then(
      (opened) => {
        setName(opened.name);
        setTree(opened.tree);
      },
      (error) => setNotice({ message: errorText(error), tone: "error", actions: [] }),
    );
  }, [vaultPath]);

  const host: FileTreeHost = {
    api: appApi,
    session: () => 1,
    autoUpdateLinks: () => true,
    beginFileOperation: () => {
      if (busy.current) return false;
      busy.current = true;
      return true;
    },
    endFileOperation: () => {
      busy.current = false;
    },
    flushPendingWrites: async () => undefined,
    hasPendingEdits: () => false,
    setQuietUntil: () => undefined,
    notify: (message, tone = "error", actions = []) => setNotice({ message, tone, actions }),
    refresh,
    scheduleSync: (delay) => log.push(["sync", delay]),
    onRenamed: (oldPath, newPath, isDir) => {
      log.push(["renamed", oldPath, newPath, isDir]);
      const map = remapPaths(oldPath, newPath, isDir);
      setActive((path) => (path === null ? path : map(path)));
      setBookmarks((list) => remapList(list, map));
    },
    onDeleted: (path, isDir) => {
      log.push(["deleted", path, isDir]);
      setActive((current) => (current !== null && isAtOrBelow(current, path, isDir) ? null : current));
    },
    reloadNotes: (paths) => log.push(["reload", ...paths]),
    onTextReplaced: (path, content) => {
      if (path === activeRef.current) setTextShown(content);
    },
    saveTextNow: async (path, content, expected) => {
      await appApi.writeChecked(vaultPath, path, content, expected);
    },
    openNote: (path, options) => {
      log.push(["open", path, options]);
      void open(path);
    },
    createNoteInFolder: async (folder) => {
      const path = joinPath(folder, "Без названия.md");
      await appApi.createNote(vaultPath, path, null);
      await refresh();
      await open(path);
    },
  };

  if (tree === null) return <p id="notice">{notice?.message ?? "…"}</p>;
  return (
    <div style={{ display: "flex", height: "100vh" }}>
      <aside style={{ width: 320, borderRight: "1px solid #333", display: "flex", flexDirection: "column" }}>
        <FileTree
          vaultPath={vaultPath}
          vaultName={name}
          tree={tree}
          language={language}
          activePath={active}
          bookmarks={bookmarks}
          onToggleBookmark={(path) =>
            setBookmarks((list) => (list.includes(path) ? list.filter((p) => p !== path) : [...list, path]))
          }
          host={host}
          onOps={setOps}
        />
      </aside>
      <main style={{ flex: 1, padding: 12, minWidth: 0 }}>
        <button type="button" id="open-history" onClick={() => setHistoryOpen(true)}>
          history
        </button>
        <p id="active-path">{active ?? ""}</p>
        <pre id="open-note">{textShown}</pre>
        {notice && (
          <div id="notice" data-tone={notice.tone}>
            <span className="notice-message">{notice.message}</span>
            {notice.actions.map((action) => (
              <button
                key={action.label}
                type="button"
                onClick={() => {
                  setNotice(null);
                  action.run();
                }}
              >
                {action.label}
              </button>
            ))}
          </div>
        )}
      </main>
      {historyOpen && ops && (
        <HistoryTrashDialog
          ops={ops}
          api={appApi}
          vaultPath={vaultPath}
          activePath={active}
          language={language}
          onClose={() => setHistoryOpen(false)}
        />
      )}
    </div>
  );
}

const params = new URLSearchParams(location.search);
const root = document.getElementById("root");
if (root) {
  createRoot(root).render(<Harness vaultPath={params.get("vault") ?? ""} language={params.get("lang") ?? "en"} />);
}
