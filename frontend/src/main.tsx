import React from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { isNativeMode } from "./api/appApi";
import { Controller } from "./state/controller";
import { installHostDialogs } from "./views/host-dialog/install";
import { makeCollator } from "./views/tree/treeModel";
import { preloadNoteEditor } from "./views/workspace/PaneView";
import "./styles.css";

installHostDialogs();

// The tree's collator loads the language's collation data the first time it is made, tens of
// milliseconds; made now, each in a task of its own, it is ready before a vault's tree is drawn.
for (const language of ["ru", "en"]) setTimeout(() => makeCollator(language), 0);
// The controller starts before React's first render: the settings and the last vault are asked for
// at once, instead of after the first frame is committed and painted (when the App's effects run).
const controller = isNativeMode() ? new Controller() : undefined;
void controller?.start();

// The editor's libraries load in stages of their own after the first paint, while the back-end
// opens the last vault, so that its note shows as soon as its text is read. The settings and the
// vault are asked for before that, so their requests never wait behind this code's evaluation.
requestAnimationFrame(() => setTimeout(preloadNoteEditor, 0));

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <React.StrictMode>
      <App controller={controller} />
    </React.StrictMode>,
  );
}
