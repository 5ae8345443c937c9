// A page for the end-to-end tests of the editor: one note of a real vault in NoteEditor, saved to disk
// through the back-end's checked write, with everything the editor reports to the page recorded in
// `window.__editorTest`. The end-to-end test builds this page on its own (index.html beside this file)
// and serves it on lumaret-serve's origin; the application never contains it.

import { useEffect, useRef, useState } from "react";
import { EditorView } from "@codemirror/view";
import { invoke } from "../../api/appApi";
import { NoteEditor, type EditorNote, type EditorStatus, type NoteEditorHandle, type NoteEditorMode } from "../NoteEditor";

interface TestRecord {
  opened: { target: string; kind: string; heading: string | null; ctrlKey: boolean }[];
  tags: string[];
  notices: { message: string; tone: string }[];
  status: EditorStatus | null;
  writes: number;
  saved: number;
  hovered: string[];
  errors: string[];
  // The editor itself, for measurements that need to reach past the keyboard.
  readonly view?: EditorView | null;
}

declare global {
  interface Window {
    __editorTest?: TestRecord;
  }
}

const WRITE_DELAY_MS = 150;

interface Props {
  vaultPath: string;
  notePath: string;
  initialMode: NoteEditorMode;
  language: string;
  theme: "dark" | "light";
}

export function EditorTestPage({ vaultPath, notePath, initialMode, language, theme }: Props) {
  const [doc, setDoc] = useState<string | null>(null);
  const [notes, setNotes] = useState<EditorNote[]>([]);
  const [mode, setMode] = useState<NoteEditorMode>(initialMode);
  const [error, setError] = useState<string | null>(null);
  const disk = useRef<string | null>(null);
  const pending = useRef<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const chain = useRef<Promise<void>>(Promise.resolve());
  const editor = useRef<NoteEditorHandle>(null);
  const record = useRef<TestRecord>({ opened: [], tags: [], notices: [], status: null, writes: 0, saved: 0, hovered: [], errors: [] });

  useEffect(() => {
    window.__editorTest = record.current;
    let alive = true;
    (async () => {
      await invoke("open_vault", { path: vaultPath });
      const scan = (await invoke("scan_vault_index", { vaultPath })) as { notes: EditorNote[] };
      const note = (await invoke("read_note", { vaultPath, relPath: notePath })) as { content: string };
      if (!alive) return;
      disk.current = note.content;
      setNotes(scan.notes);
      setDoc(note.content);
    })().catch((e) => setError(String(e)));
    return () => {
      alive = false;
    };
  }, [vaultPath, notePath]);

  const write = () => {
    const content = pending.current;
    if (content === null) return;
    pending.current = null;
    chain.current = chain.current.then(async () => {
      try {
        await invoke("write_checked", { vaultPath, relPath: notePath, content, expected: disk.current ?? undefined });
        disk.current = content;
        record.current.writes++;
      } catch (e) {
        record.current.errors.push(String(e));
      }
    });
  };

  // Looked up when asked: the page's first editor is built a few tasks after this page renders.
  useEffect(() => {
    Object.defineProperty(record.current, "view", {
      configurable: true,
      get: () => {
        const element = document.querySelector(".cm-editor");
        return element instanceof HTMLElement ? EditorView.findFromDOM(element) : null;
      },
    });
  }, []);

  if (error !== null) return <p role="alert">{error}</p>;
  if (doc === null) return <p>…</p>;
  return (
    <div className="editor-test-page" style={{ display: "flex", flexDirection: "column", height: "100%" }}>
      <div>
        <button type="button" data-testid="mode" onClick={() => setMode(mode === "live" ? "source" : "live")}>
          {mode}
        </button>
        <button type="button" data-testid="table" onClick={() => editor.current?.tableFromSelection()}>
          table
        </button>
      </div>
      <div style={{ flex: 1, minHeight: 0 }}>
        <NoteEditor
          ref={editor}
          vaultPath={vaultPath}
          path={notePath}
          doc={doc}
          mode={mode}
          language={language}
          theme={theme}
          notes={notes}
          autoFocus
          onChange={(text) => {
            setDoc(text);
            pending.current = text;
            clearTimeout(timer.current);
            timer.current = setTimeout(write, WRITE_DELAY_MS);
          }}
          onStatus={(status) => (record.current.status = status)}
          onOpenLink={(target, { kind, heading, ctrlKey }) => record.current.opened.push({ target, kind, heading, ctrlKey })}
          onOpenTag={(tag) => record.current.tags.push(tag)}
          onNotice={(message, tone) => record.current.notices.push({ message, tone })}
          onHoverLink={(hover) => record.current.hovered.push(hover.target)}
          readAsset={(refPath) => invoke<string>("read_asset_data_url", { vaultPath, refPath })}
          readNote={async (path) => ((await invoke("read_note", { vaultPath, relPath: path })) as { content: string }).content}
          saveAttachment={(fileName, dataBase64) =>
            invoke<string>("save_attachment", { vaultPath, attachmentsFolder: "attachments", fileName, dataBase64 })
          }
          onAttachmentsSaved={() => record.current.saved++}
        />
      </div>
    </div>
  );
}
