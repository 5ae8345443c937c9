// The page of a canvas the editor cannot accept: the reason, the raw text read-only, and three ways
// on that never touch the file itself — a copy beside it, a version from history, the text on the
// clipboard.

import { useRef, useState } from "react";
import { appApi } from "../../api/appApi";
import { QUIET_AFTER_WRITE_MS } from "../../state/controller";
import { useController, useView } from "../app/context";
import type { RefusalReason } from "./model";
import { canvasText, reasonText } from "./texts";

// "Plan.canvas" → "Plan (copy 1767000000000).canvas", beside the original.
export function copyPath(path: string, word: string, now: number): string {
  const base = path.toLowerCase().endsWith(".canvas") ? path.slice(0, -".canvas".length) : path;
  return `${base} (${word} ${now}).canvas`;
}

export function Recovery({ path, raw, reason }: { path: string; raw: string; reason: RefusalReason }) {
  const controller = useController();
  const { language } = useView();
  const [saving, setSaving] = useState(false);
  const source = useRef<HTMLTextAreaElement>(null);
  const say = (key: Parameters<typeof canvasText>[1]) => canvasText(language, key);

  const saveCopy = async () => {
    const vault = controller.state.vault?.path;
    if (!vault) return;
    const session = controller.queue.session();
    setSaving(true);
    try {
      await controller.fileOperation(async () => {
        if (session !== controller.queue.session() || controller.state.vault?.path !== vault) return;
        const target = copyPath(path, say("copyWord"), Date.now());
        controller.quietFor(QUIET_AFTER_WRITE_MS);
        const created = await appApi.createNote(vault, target, raw);
        if (session !== controller.queue.session()) return;
        const back = await appApi.readNote(vault, created.path);
        if (back.content !== raw) throw say("copyUnverified");
        controller.notice(say("copySaved") + created.path, "success");
        controller.requestRefresh();
      });
    } finally {
      setSaving(false);
    }
  };

  const copySource = async () => {
    try {
      await navigator.clipboard.writeText(raw);
      controller.notice(say("copied"), "success");
    } catch {
      source.current?.focus();
      source.current?.select();
      controller.notice(say("selectedManually"), "info");
    }
  };

  return (
    <div className="canvas-view canvas-recovery" data-reason={reason}>
      <h2>{say("readOnlyTitle")}</h2>
      <p role="alert">
        {reasonText(language, reason)} {say("unchanged")}
      </p>
      <label className="canvas-recovery-source">
        <code className="path muted">{path}</code>
        <textarea ref={source} readOnly rows={10} wrap="off" value={raw} spellCheck={false} />
      </label>
      <div className="canvas-recovery-actions">
        <button type="button" disabled={saving} onClick={() => void saveCopy()}>
          {say("saveCopy")}
        </button>
        <button type="button" onClick={() => controller.openOverlay("historyTrash")}>
          {say("restoreVersion")}
        </button>
        <button type="button" disabled={raw === ""} onClick={() => void copySource()}>
          {say("copySource")}
        </button>
      </div>
    </div>
  );
}
