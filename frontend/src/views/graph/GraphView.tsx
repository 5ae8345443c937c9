import { useController, useView } from "../app/context";
import { activeTab } from "../../state/workspace";
import { GraphCanvas } from "./GraphCanvas";

// The graph tab of a pane: the whole vault's link graph.
export default function GraphView() {
  const controller = useController();
  const view = useView();
  const focusedPane = view.workspace.panes.find((pane) => pane.id === view.workspace.focusedPaneId) ?? view.workspace.panes[0];
  const tab = focusedPane ? activeTab(focusedPane) : null;
  return (
    <GraphCanvas
      notes={view.index.notes}
      pending={view.index.status === "pending"}
      language={view.language}
      activePath={tab?.type === "note" ? (tab.path ?? null) : null}
      onOpen={(path) => void controller.openNote(path)}
      onCreate={(title) => void controller.createNote({ title })}
    />
  );
}
