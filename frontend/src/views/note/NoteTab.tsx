// A note tab: the file-name field, then in live and source mode the CodeMirror editor (with the
// properties panel above it in live mode), in reading mode the rendered note. It is loaded on
// demand with the editor, so that the first screen does not carry CodeMirror.
//
// Every change, from the editor, the properties panel or a task box of the reading view, goes
// through `controller.editNote`, the one path of note edits.

import { useEffect, useRef } from "react";
import { appApi } from "../../api/appApi";
import { NoteEditor, type NoteEditorHandle, type OpenLinkOptions } from "../../editor/NoteEditor";
import { editorText } from "../../editor/texts";
import type { Pane, Tab } from "../../state/workspace";
import { useController, useOpenText, useView } from "../app/context";
import { PropertiesPanel } from "../properties/PropertiesPanel";
import { Icon } from "../common/icons";
import { HoldReveals } from "../common/Deferred";
import { ReadingView } from "../reading/ReadingView";
import { useWorkspace } from "../workspace/WorkspaceContext";
import { FileNameField } from "./FileNameField";
import { followLink } from "./followLink";
import "./note.css";

const FRONT_MATTER_START = /^\uFEFF?---\r?\n/;

export interface NoteTabProps {
  pane: Pane;
  tab: Tab;
  focused: boolean;
}

export default function NoteTab({ pane, tab, focused }: NoteTabProps) {
  const controller = useController();
  const view = useView();
  const { hover, linkIndex, tags } = useWorkspace();
  const editor = useRef<NoteEditorHandle>(null);
  const imageInput = useRef<HTMLInputElement>(null);
  const path = tab.path ?? "";
  const vault = view.vault?.path ?? "";
  const doc = useOpenText(path);
  const language = view.language;
  const theme = view.settings.theme === "light" ? "light" : "dark";
  const focusSerial = focused && view.editorFocus?.path === path ? view.editorFocus.serial : 0;

  // A note opened from the quick switcher or a dialog takes the keyboard at once; one opened from
  // the tree leaves the focus in the tree.
  useEffect(() => {
    if (focusSerial === 0) return;
    editor.current?.focus();
    controller.consumeEditorFocus(focusSerial);
  }, [controller, focusSerial]);

  // The editor moves to a jump's line as it renders; the request is then used up, so that coming
  // back to the tab later does not jump again.
  const jumpSerial = focused && doc !== undefined && view.jump?.path === path ? view.jump.serial : 0;
  useEffect(() => {
    if (jumpSerial > 0) controller.consumeJump(jumpSerial);
  }, [controller, jumpSerial]);

  if (doc === undefined) {
    return (
      <div className="note-view" role="status">
        <p className="muted empty">{controller.t("loading")}</p>
      </div>
    );
  }

  const edit = (text: string) => controller.editNote(path, text);
  const openLink = (target: string, options: OpenLinkOptions) => {
    hover.hide();
    followLink(controller, linkIndex, target, options, path);
  };
  const shared = {
    vaultPath: vault,
    path,
    doc,
    language,
    theme,
    notes: view.index.notes,
    linkIndex,
    onChange: edit,
    onOpenLink: openLink,
    onOpenTag: (tag: string) => controller.openTag(tag),
    readAsset: (ref: string) => appApi.readAssetDataUrl(vault, ref),
    readNote: (notePath: string) => controller.noteText(notePath),
    onHoverLink: (link: Parameters<typeof hover.linkEnter>[0]) => hover.linkEnter(link),
    onHoverEnd: () => hover.linkLeave(),
  } as const;
  const jump = jumpSerial > 0 ? view.jump : null;
  const mode = pane.mode;

  return (
    <div className={`note-view mode-${mode}${view.settings.readable_line_length ? " readable" : ""}`} data-path={path}>
      <div className="note-head">
        <FileNameField path={path} doc={doc} />
        {mode !== "reading" && (
          <div className="note-tools">
            <button type="button" className="icon" title={controller.t("attachImage")} aria-label={controller.t("attachImage")} onClick={() => imageInput.current?.click()}>
              <Icon name="attachImage" />
            </button>
            <button
              type="button"
              className="icon"
              title={editorText(language, "tableFromSelection")}
              aria-label={editorText(language, "tableFromSelection")}
              onClick={() => editor.current?.tableFromSelection()}
            >
              <Icon name="tableFromSelection" />
            </button>
            <input
              ref={imageInput}
              type="file"
              accept="image/*"
              multiple
              hidden
              onChange={(event) => {
                const files = [...(event.target.files ?? [])];
                event.target.value = "";
                if (files.length > 0) void editor.current?.insertImages(files);
              }}
            />
          </div>
        )}
      </div>
      {mode === "live" && (
        <div className="note-properties">
          <PropertiesPanel doc={doc} language={language} onChange={edit} defaultCollapsed={!FRONT_MATTER_START.test(doc)} />
        </div>
      )}
      <div className="note-body">
        {mode === "reading" ? (
          <ReadingView {...shared} jump={jump} />
        ) : (
          <NoteEditor
            ref={editor}
            {...shared}
            mode={mode}
            tags={tags}
            showLineNumbers={view.settings.show_line_numbers}
            keyboardSuggestions={view.settings.keyboard_suggestions}
            position={controller.positionFor(pane.id, tab.id)}
            jump={jump}
            onStatus={(status) => {
              if (focused) controller.setNoteStatus(path, status);
            }}
            onRememberPosition={(position) => controller.rememberPosition(pane.id, tab.id, position)}
            saveAttachment={(name, base64) => appApi.saveAttachment(vault, view.settings.attachments_folder, name, base64)}
            onAttachmentsSaved={() => controller.requestRefresh()}
            onNotice={(message, tone) => controller.notice(message, tone)}
            building={<HoldReveals />}
          />
        )}
      </div>
    </div>
  );
}
