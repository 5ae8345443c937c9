import React from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { installHostDialogs } from "./views/host-dialog/install";
import "./styles.css";

installHostDialogs();

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <React.StrictMode>
      <App />
    </React.StrictMode>,
  );
}
