// Mounts the editor's end-to-end test page from the address: ?editor-test&vault=…&note=…[&mode=source]
// [&lang=en][&theme=light].

import { createRoot } from "react-dom/client";
import { EditorTestPage } from "./EditorTestPage";

export function mountEditorTestPage(element: HTMLElement): void {
  const query = new URLSearchParams(window.location.search);
  createRoot(element).render(
    <EditorTestPage
      vaultPath={query.get("vault") ?? ""}
      notePath={query.get("note") ?? ""}
      initialMode={query.get("mode") === "source" ? "source" : "live"}
      language={query.get("lang") ?? "ru"}
      theme={query.get("theme") === "light" ? "light" : "dark"}
    />,
  );
}
