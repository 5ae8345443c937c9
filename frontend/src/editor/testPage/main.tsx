// The editor's end-to-end test page, built on its own by the test (never part of the application):
// ?vault=…&note=…[&mode=source][&lang=en][&theme=light].

import { createRoot } from "react-dom/client";
import { EditorTestPage } from "./EditorTestPage";

const root = document.getElementById("root");
const query = new URLSearchParams(window.location.search);
if (root) {
  createRoot(root).render(
    <EditorTestPage
      vaultPath={query.get("vault") ?? ""}
      notePath={query.get("note") ?? ""}
      initialMode={query.get("mode") === "source" ? "source" : "live"}
      language={query.get("lang") ?? "ru"}
      theme={query.get("theme") === "light" ? "light" : "dark"}
    />,
  );
}
