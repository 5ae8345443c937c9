import React from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import "./styles.css";

const root = document.getElementById("root");
if (root && new URLSearchParams(window.location.search).has("editor-test")) {
  // The editor's end-to-end test page, a chunk of its own that the application never loads.
  void import("./editor/testPage/mount").then((page) => page.mountEditorTestPage(root));
} else if (root) {
  createRoot(root).render(
    <React.StrictMode>
      <App />
    </React.StrictMode>,
  );
}
