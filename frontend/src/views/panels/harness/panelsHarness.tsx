// A small page-side harness for the browser tests of the search, switcher, palette and panel views.
// The end-to-end suite bundles this file, serves it beside the application's own files and loads it
// into the page that lumaret-serve serves, so the views talk to the real back-end through the real
// window-shell bridge. Nothing in the application imports it.

import { useSyncExternalStore } from "react";
import { createRoot } from "react-dom/client";
import { appApi } from "../../../api/appApi";
import type { NoteMeta, TreeNode, UnlinkedMention } from "../../../api/types";
import { LinkIndex, buildLinkIndex, incomingLinksFor, incomingLinksTask } from "../../../lib/links";
import { runNow } from "../../../lib/sliced";
import { compareLowerPaths } from "../../../lib/paths";
import { PALETTE_COMMAND_IDS, type PaletteActions } from "../../palette/paletteModel";
import { CommandPalette } from "../../palette/CommandPalette";
import { SearchView } from "../../search/SearchView";
import { QuickSwitcher } from "../../switcher/QuickSwitcher";
import { LinksView } from "../LinksView";

type View = "none" | "search" | "switcher" | "palette" | "links";

interface HarnessState {
  view: View;
  language: string;
  vaultPath: string;
  notes: NoteMeta[];
  tree: TreeNode[];
  activePath: string | null;
}

interface LongTask {
  start: number;
  duration: number;
}

let state: HarnessState = { view: "none", language: "ru", vaultPath: "", notes: [], tree: [], activePath: null };
const listeners = new Set<() => void>();
const setState = (change: Partial<HarnessState>) => {
  state = { ...state, ...change };
  for (const listener of listeners) listener();
};

const events: unknown[] = [];
const longTasks: LongTask[] = [];
if (typeof PerformanceObserver !== "undefined" && PerformanceObserver.supportedEntryTypes?.includes("longtask")) {
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) longTasks.push({ start: entry.startTime, duration: entry.duration });
  }).observe({ type: "longtask", buffered: true });
}

const actions = Object.fromEntries(
  PALETTE_COMMAND_IDS.map((id) => [id, () => events.push({ command: id })]),
) as unknown as PaletteActions;
const paletteContext = { narrow: false, sidebarsShown: true, noteActive: true };

async function findMentions(vaultPath: string, targetPath: string, title: string, signal: AbortSignal) {
  try {
    const results: UnlinkedMention[] = await appApi.findUnlinkedMentions(vaultPath, targetPath, title, signal);
    events.push({ mentions: results.length });
    return results;
  } catch (error) {
    events.push({ mentionsFailed: String(error) });
    throw error;
  }
}

function subscribe(listener: () => void) {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

function Harness() {
  const current = useSyncExternalStore(subscribe, () => state);
  const close = () => setState({ view: "none" });
  switch (current.view) {
    case "search":
      return (
        <div style={{ width: 360, height: "90vh" }}>
          <SearchView
            language={current.language}
            vaultPath={current.vaultPath}
            session={1}
            visible
            search={appApi.searchVault}
            onOpenNote={(path, line) => events.push({ open: path, line })}
          />
        </div>
      );
    case "switcher":
      return (
        <QuickSwitcher
          language={current.language}
          notes={current.notes}
          recentNotes={[]}
          bookmarks={[]}
          activePath={current.activePath}
          onOpen={(path, inSplit) => events.push({ open: path, inSplit })}
          onCreate={(title) => events.push({ create: title })}
          onClose={close}
        />
      );
    case "palette":
      return <CommandPalette language={current.language} context={paletteContext} actions={actions} onClose={close} />;
    case "links":
      return (
        <div style={{ width: 320 }}>
          <LinksView
            language={current.language}
            vaultPath={current.vaultPath}
            session={1}
            notes={current.notes}
            indexStatus="ready"
            activePath={current.activePath}
            treeSnapshot={current.tree}
            writeClock={0}
            findUnlinkedMentions={findMentions}
            drainWrites={async () => undefined}
            readNoteText={async (path) => (await appApi.readNote(current.vaultPath, path)).content}
            saveNoteText={(path, text) => events.push({ save: path, text })}
            onOpenNote={(path, line) => events.push({ open: path, line })}
            onCreateNote={(title) => events.push({ create: title })}
            notify={(message, tone) => events.push({ notice: message, tone })}
          />
        </div>
      );
    default:
      return null;
  }
}

const host = document.createElement("div");
host.id = "panels-harness";
document.body.append(host);
createRoot(host).render(<Harness />);

const api = {
  events,
  longTasks,
  vaultPath: () => state.vaultPath,
  async openVault(path: string) {
    const opened = await appApi.openVault(path);
    const scan = await appApi.scanVaultIndex(path);
    const notes = [...scan.notes].sort((a, b) => compareLowerPaths(a.path, b.path));
    setState({ vaultPath: opened.path, tree: opened.tree, notes });
    return notes.length;
  },
  show(view: View, change: Partial<HarnessState> = {}) {
    setState({ ...change, view });
  },
  // Builds the resolution map and the incoming links away from any view, timing the whole build.
  async buildLinks() {
    const started = performance.now();
    const index = await buildLinkIndex(state.notes);
    const incoming = await incomingLinksFor(index);
    const ended = performance.now();
    return { started, ended, keys: index.notes.length, incomingToFirst: incoming.of(index.notes[0]?.path ?? "").length };
  },
  // The same work without slices, in one timer task, for comparison.
  buildLinksAtOnce() {
    return new Promise<{ started: number; ended: number }>((resolve) =>
      setTimeout(() => {
        const started = performance.now();
        runNow(incomingLinksTask(new LinkIndex(state.notes)));
        resolve({ started, ended: performance.now() });
      }, 0),
    );
  },
};

(window as unknown as { __panels: typeof api }).__panels = api;
