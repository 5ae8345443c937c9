import { useController, useView } from "../app/context";
import { activeTab } from "../../state/workspace";
import { GraphCanvas } from "./GraphCanvas";

function useActiveNote(): string | null {
  const view = useView();
  const focusedPane = view.workspace.panes.find((pane) => pane.id === view.workspace.focusedPaneId) ?? view.workspace.panes[0];
  const tab = focusedPane ? activeTab(focusedPane) : null;
  return tab?.type === "note" ? (tab.path ?? null) : null;
}

// The graph tab of a pane: the whole vault's link graph.
export default function GraphView() {
  const controller = useController();
  const view = useView();
  return (
    <GraphCanvas
      notes={view.index.notes}
      pending={view.index.status === "pending"}
      language={view.language}
      scope={view.vault?.path ?? ""}
      activePath={useActiveNote()}
      readNote={(path) => controller.readNoteText(path)}
      onOpen={(path) => void controller.openNote(path)}
      onCreate={(title) => void controller.createNote({ title })}
    />
  );
}

// The right sidebar's graph around the active note, with its own settings and depth.
export function LocalGraphView({ center }: { center: string }) {
  const controller = useController();
  const view = useView();
  return (
    <GraphCanvas
      notes={view.index.notes}
      pending={view.index.status === "pending"}
      language={view.language}
      scope={`local:${view.vault?.path ?? ""}`}
      center={center}
      activePath={center}
      readNote={(path) => controller.readNoteText(path)}
      onOpen={(path) => void controller.openNote(path)}
      onCreate={(title) => void controller.createNote({ title })}
    />
  );
}
