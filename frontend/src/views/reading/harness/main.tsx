// A page of its own for the end-to-end tests of the reading view, the hover preview and the HTML
// export, built only by those tests (it is not part of the application's bundle). It opens the vault
// named in the query, indexes it, reads one note and shows it the way the workspace does, with the
// back-end of lumaret-serve behind it. What the views report goes to `window.__harness`.

import { StrictMode, useEffect, useMemo, useState } from "react";
import { createRoot } from "react-dom/client";
import { appApi, errorText } from "../../../api/appApi";
import type { NoteMeta } from "../../../api/types";
import { LinkIndex } from "../../../lib/links";
import { exportNoteHtml } from "../../export/exportNote";
import { HoverPreview, useHoverController } from "../../hover/HoverPreview";
import { PropertiesPanel } from "../../properties/PropertiesPanel";
import { isAttachmentTarget } from "../renderNote";
import { ReadingView } from "../ReadingView";
import "../../../styles.css";

declare global {
  interface Window {
    __harness?: { events: unknown[]; status: string };
  }
}

const log: { events: unknown[]; status: string } = { events: [], status: "loading" };
window.__harness = log;
const query = new URLSearchParams(location.search);
const vaultPath = query.get("vault") ?? "";
const notePath = query.get("note") ?? "";
const view = query.get("view") ?? "reading";

function Harness() {
  const [notes, setNotes] = useState<NoteMeta[]>([]);
  const [text, setText] = useState<string | null>(null);
  const [status, setStatus] = useState("loading");

  useEffect(() => {
    (async () => {
      await appApi.openVault(vaultPath);
      const scan = await appApi.scanVaultIndex(vaultPath);
      setNotes(scan.notes);
      setText((await appApi.readNote(vaultPath, notePath)).content);
      setStatus("ready");
    })().catch((error) => setStatus("failed: " + errorText(error)));
  }, []);

  useEffect(() => {
    log.status = status;
    document.body.dataset.status = status;
  }, [status]);

  const linkIndex = useMemo(() => new LinkIndex(notes), [notes]);
  const hover = useHoverController({
    resolve: (target) => linkIndex.resolve(target),
    isAttachment: isAttachmentTarget,
    loadText: async (path) => (await appApi.readNote(vaultPath, path)).content,
  });

  if (text === null) return <p id="status">{status}</p>;
  const change = (next: string) => {
    log.events.push({ change: next });
    setText(next);
  };
  return (
    <div style={{ height: "100vh", display: "flex", flexDirection: "column" }}>
      <div>
        <button
          id="export"
          type="button"
          onClick={() =>
            exportNoteHtml({ path: notePath, text }).then(
              (written) => setStatus(written ? "exported" : "cancelled"),
              (error) => setStatus("export failed: " + errorText(error)),
            )
          }
        >
          Export
        </button>
        <output id="status">{status}</output>
      </div>
      {view === "properties" ? (
        <PropertiesPanel doc={text} language="en" onChange={change} />
      ) : (
        <ReadingView
          vaultPath={vaultPath}
          path={notePath}
          doc={text}
          language="en"
          notes={notes}
          linkIndex={linkIndex}
          onChange={change}
          onOpenLink={(target, options) => log.events.push({ open: target, ...options })}
          onOpenTag={(tag) => log.events.push({ tag })}
          readAsset={(ref) => appApi.readAssetDataUrl(vaultPath, ref)}
          readNote={async (path) => (await appApi.readNote(vaultPath, path)).content}
          onHoverLink={(link) => hover.linkEnter(link)}
          onHoverEnd={() => hover.linkLeave()}
        />
      )}
      <HoverPreview controller={hover} language="en" contextKey={notePath} onOpen={(path) => log.events.push({ hoverOpen: path })} />
    </div>
  );
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Harness />
  </StrictMode>,
);
