import React from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { installHostDialogs } from "./views/host-dialog/install";
import { makeCollator } from "./views/tree/treeModel";
import { preloadNoteEditor } from "./views/workspace/PaneView";
import "./styles.css";

installHostDialogs();

// The tree's collator loads the language's collation data the first time it is made, tens of
// milliseconds; made now, each in a task of its own, it is ready before a vault's tree is drawn.
for (const language of ["ru", "en"]) setTimeout(() => makeCollator(language), 0);
// The editor's libraries load in stages of their own after the first paint, while the back-end
// opens the last vault, so that its note shows as soon as its text is read.
requestAnimationFrame(() => setTimeout(preloadNoteEditor, 0));

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <React.StrictMode>
      <App />
    </React.StrictMode>,
  );
}
