// The note editor: CodeMirror 6 with Markdown, in live preview or source mode.
//
// Props (the workspace mounts one per note tab in the live and source modes):
//   vaultPath, path     the open vault and the note's vault-relative path. A change of either (or of
//                       `language`) rebuilds the editor; the position is reported before.
//   doc                 the note's current open text, passed on every render. The editor reports its
//                       own edits through onChange; a `doc` that differs from the editor's text and is
//                       not one it reported itself is an outside change (a refresh, a sync, another
//                       pane): only the differing middle part is replaced, outside the undo history.
//   mode                "live" or "source"; switching keeps the editor and reconfigures it.
//   language            "ru" or "en" (the interface language).
//   theme               "dark" or "light" (diagrams are drawn in it); default "dark".
//   showLineNumbers, keyboardSuggestions   the settings of those names; default false.
//   notes               the index's notes (path, title, aliases, tags, modified_ms): completion after
//                       "[[", note drops and embeds. The index's entries fit as they are.
//   linkIndex           the workspace's resolution map of the same snapshot (lib/links LinkIndex);
//                       without it the editor builds one from `notes`.
//   tags                known tags for completion after "#"; default: the tags of `notes`.
//   position            the position remembered for this pane and tab, or null.
//   jump                a jump request {line (1-based), serial (a fresh number per request), path?}:
//                       the cursor goes to the start of that line, centred, and the editor is focused.
//   autoFocus           focus the editor when it is built.
//   onChange(text)      every change made by the user, as the whole text in the note's line ending;
//                       reported once the frame showing it is painted (several keys within one frame
//                       make one report), and at once before a key press, on blur and on unmount.
//   onStatus(status)    {line, col, words, chars}: line and column with the reports, the counts once
//                       typing pauses.
//   onRememberPosition(position)   the position when the editor is left (unmounted or rebuilt).
//   onOpenLink(target, {kind, heading, ctrlKey, shiftKey})   a link was followed: kind "wiki" or
//                       "embed" (resolve the target as a note or an attachment; create an unresolved
//                       note), "attachment" (an ordinary Markdown link to an attachment, as a
//                       vault-relative or "./"-relative path) or "url" (an http, https or mailto
//                       address of a Markdown link; other schemes are never followed, and a link
//                       to a ".md" address comes as "wiki").
//   onOpenTag(tag)      Ctrl+click on a tag (without "#").
//   readAsset(ref)      a data URL for an image reference (`read_asset_data_url`).
//   readNote(path)      the text of a note for embeds: its open text, else from disk.
//   saveAttachment(fileName, base64)   saves an image (`save_attachment` into the attachments folder)
//                       and returns its vault-relative path.
//   onAttachmentsSaved()   after images were saved: the tree should be refreshed.
//   onNotice(message, tone)   a message for the notice line ("error", "info", "warning", "success").
//   onHoverLink(hover), onHoverEnd()   the pointer rests on a wiki link / left it (hover preview).
//   building            shown beside the editor while the page's first editor is being built in
//                       steps (the workspace holds back its next pieces with it).
//
// The handle (ref) offers focus(), insertImages(files) for the image button and tableFromSelection()
// for the table button.

import { forwardRef, useEffect, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { history } from "@codemirror/commands";
import { markdown, markdownLanguage } from "@codemirror/lang-markdown";
import { languages } from "@codemirror/language-data";
import { search } from "@codemirror/search";
import { Compartment, EditorSelection, EditorState, type Extension, type StateEffect } from "@codemirror/state";
import { drawSelection, dropCursor, EditorView, lineNumbers, placeholder } from "@codemirror/view";
import { noteCompletion } from "./completion";
import { createView } from "./createView";
import { externalChange, externalTextTransaction } from "./externalText";
import { fileDrops, imageFiles, insertImages } from "./fileDrops";
import { editorKeymap } from "./keymap";
import { DeferredReport } from "./deferredReport";
import { detectLineEnding, normalizeLineEndings, restoreLineEndings, type LineEnding } from "./lineEndings";
import { linkInteraction } from "./linkInteraction";
import { LinkIndex, type EditorNote } from "../lib/links";
import { urgentTask } from "../lib/sliced";
import { livePreview, refreshPreview } from "./livePreview";
import { capturePosition, initialCursor, positionOffset, type EditorPosition } from "./positionMemory";
import {
  editorServices,
  type EditorServices,
  type LinkHover,
  type LinkLookup,
  type NoticeTone,
  type OpenLinkOptions,
  type ServicesRef,
} from "./services";
import { countText, cursorPosition, type EditorStatus } from "./status";
import { insertTableFromSelection } from "./tableFromSelection";
import { editorText } from "./texts";
import { editorTheme } from "./theme";

export type { EditorNote } from "../lib/links";
export type { EditorPosition } from "./positionMemory";
export type { EditorStatus } from "./status";
export type { LinkHover, LinkLookup, NoticeTone, OpenLinkOptions } from "./services";

export type NoteEditorMode = "live" | "source";

export interface JumpRequest {
  line: number;
  serial: number;
  path?: string;
}

export interface NoteEditorProps {
  vaultPath: string;
  path: string;
  doc: string;
  mode: NoteEditorMode;
  language: string;
  theme?: "dark" | "light";
  showLineNumbers?: boolean;
  keyboardSuggestions?: boolean;
  notes: readonly EditorNote[];
  linkIndex?: LinkLookup;
  tags?: readonly string[];
  position?: EditorPosition | null;
  jump?: JumpRequest | null;
  autoFocus?: boolean;
  onChange(text: string): void;
  onStatus?(status: EditorStatus): void;
  onRememberPosition?(position: EditorPosition): void;
  onOpenLink(target: string, options: OpenLinkOptions): void;
  onOpenTag?(tag: string): void;
  readAsset(refPath: string): Promise<string>;
  readNote?(path: string): Promise<string>;
  saveAttachment(fileName: string, base64: string): Promise<string>;
  onAttachmentsSaved?(): void;
  onNotice?(message: string, tone: NoticeTone): void;
  onHoverLink?(hover: LinkHover): void;
  onHoverEnd?(): void;
  className?: string;
  // Shown while the page's first editor is being built (see the build below).
  building?: ReactNode;
}

interface BuiltWith {
  mode: NoteEditorMode;
  suggestions: boolean;
  lineNumbers: boolean;
  linkIndex: LinkLookup;
  theme: "dark" | "light";
}

export interface NoteEditorHandle {
  focus(): void;
  insertImages(files: readonly File[]): Promise<void>;
  tableFromSelection(): void;
}

// The counts of a long note are taken once typing pauses.
const COUNT_DELAY_MS = 200;
// Texts the editor reported and the page may still echo back while it catches up.
const ECHO_LIMIT = 64;

function modeExtensions(mode: NoteEditorMode, keyboardSuggestions: boolean): Extension {
  const suggest = mode === "live" && keyboardSuggestions;
  return [
    mode === "live" ? livePreview : [],
    EditorView.contentAttributes.of({
      autocorrect: suggest ? "on" : "off",
      spellcheck: suggest ? "true" : "false",
      autocapitalize: "off",
    }),
  ];
}

function knownTagsOf(notes: readonly EditorNote[]): string[] {
  const tags = new Set<string>();
  for (const note of notes) for (const tag of note.tags ?? []) tags.add(tag);
  return [...tags].sort((a, b) => a.localeCompare(b));
}

// Whether an editor has been shown on this page; until then editors are built in steps.
let editorShownOnPage = false;

const WARM_TEXT = "# Заголовок\n\nТекст со **словом**, [[ссылкой]] и #тегом.\n\n- [ ] задача\n";

// The first editor of a page pays once for setting up the Markdown language, the theme's styles,
// search and completion. Done ahead, in tasks of their own, while the first note's text is still
// being read, that editor is then created in a short task.
export async function warmEditor(nextTask: () => Promise<void>): Promise<void> {
  const state = EditorState.create({
    doc: WARM_TEXT,
    extensions: [
      history(),
      drawSelection(),
      markdown({ base: markdownLanguage, codeLanguages: languages }),
      editorTheme(),
      search({ top: true }),
      editorKeymap(),
      noteCompletion(),
    ],
  });
  await nextTask();
  createView({ state }).destroy();
}

export const NoteEditor = forwardRef<NoteEditorHandle, NoteEditorProps>(function NoteEditor(props, ref) {
  const host = useRef<HTMLDivElement>(null);
  const viewRef = useRef<EditorView | null>(null);
  const propsRef = useRef(props);
  propsRef.current = props;
  const lineEnding = useRef<LineEnding>("\n");
  const echoes = useRef<string[]>([]);
  const compartments = useMemo(() => ({ mode: new Compartment(), gutter: new Compartment() }), []);
  const countTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const reportsRef = useRef<DeferredReport | null>(null);
  const lastCounts = useRef({ words: 0, chars: 0 });
  // What the editor was last configured with (see the effects that reconfigure it).
  const builtWith = useRef<BuiltWith | null>(null);
  // A jump and a focus asked for while the editor is being built.
  const pendingJump = useRef<JumpRequest | null>(null);
  const pendingFocus = useRef(false);
  const [building, setBuilding] = useState(() => !editorShownOnPage);
  const [failure, setFailure] = useState<{ error: unknown } | null>(null);
  if (failure) throw failure.error;

  const ownIndex = useMemo(() => (props.linkIndex ? null : new LinkIndex(props.notes)), [props.linkIndex, props.notes]);
  const linkIndex: LinkLookup = props.linkIndex ?? ownIndex!;
  const knownTags = useMemo(() => props.tags ?? knownTagsOf(props.notes), [props.tags, props.notes]);
  const theme = props.theme ?? "dark";

  const services: EditorServices = {
    language: props.language,
    theme,
    vaultPath: props.vaultPath,
    notePath: props.path,
    live: props.mode === "live",
    linkIndex,
    knownTags,
    readAsset: (refPath) => propsRef.current.readAsset(refPath),
    readNote: (path) => (propsRef.current.readNote ? propsRef.current.readNote(path) : Promise.reject(new Error("no reader"))),
    saveAttachment: (fileName, base64) => propsRef.current.saveAttachment(fileName, base64),
    attachmentsSaved: () => propsRef.current.onAttachmentsSaved?.(),
    openLink: (target, options) => propsRef.current.onOpenLink(target, options),
    openTag: (tag) => propsRef.current.onOpenTag?.(tag),
    notice: (message, tone) => propsRef.current.onNotice?.(message, tone),
    hoverLink: (hover) => propsRef.current.onHoverLink?.(hover),
    hoverEnd: () => propsRef.current.onHoverEnd?.(),
  };
  const servicesRef = useRef<ServicesRef>({ current: services });
  servicesRef.current.current = services;

  const reportStatus = (view: EditorView, counts: boolean) => {
    const onStatus = propsRef.current.onStatus;
    if (!onStatus) return;
    const cursor = cursorPosition(view.state);
    const last = lastCounts.current;
    onStatus({ ...cursor, ...last });
    if (!counts) return;
    clearTimeout(countTimer.current);
    countTimer.current = setTimeout(() => {
      if (viewRef.current !== view) return;
      lastCounts.current = countText(view.state.doc.toString());
      propsRef.current.onStatus?.({ ...cursorPosition(view.state), ...lastCounts.current });
    }, COUNT_DELAY_MS);
  };
  // Brings a built editor up to date with the settings it is configured from. When the editor was
  // just built from these very settings it does nothing: a needless reconfiguration would rebuild
  // the live preview and, by reading the page's selection, lay out the whole window in the task
  // that shows the note.
  const syncSettings = () => {
    const view = viewRef.current;
    const built = builtWith.current;
    if (!view || !built) return;
    const current = propsRef.current;
    const suggestions = current.keyboardSuggestions === true;
    const effects: StateEffect<unknown>[] = [];
    if (built.mode !== current.mode || built.suggestions !== suggestions) {
      built.mode = current.mode;
      built.suggestions = suggestions;
      effects.push(compartments.mode.reconfigure(modeExtensions(current.mode, suggestions)));
    }
    const lines = current.showLineNumbers === true;
    if (built.lineNumbers !== lines) {
      built.lineNumbers = lines;
      effects.push(compartments.gutter.reconfigure(lines ? lineNumbers() : []));
    }
    // New note names or another theme change what the preview shows without changing the text.
    const { linkIndex: index, theme: shownTheme } = servicesRef.current.current;
    if (built.linkIndex !== index || built.theme !== shownTheme) {
      built.linkIndex = index;
      built.theme = shownTheme;
      effects.push(refreshPreview.of(null));
    }
    if (effects.length > 0) view.dispatch({ effects });
  };

  const applyJump = (view: EditorView, jump: JumpRequest) => {
    const pos = positionOffset(view.state.doc, jump.line, 1);
    view.dispatch({
      selection: EditorSelection.cursor(pos),
      effects: EditorView.scrollIntoView(pos, { y: "center" }),
      userEvent: "select",
    });
    view.focus();
  };

  // Built once per vault, note and language; everything else is reconfigured in place.
  useLayoutEffect(() => {
    const parent = host.current;
    if (!parent) return;
    let view: EditorView | null = null;
    let cancelled = false;
    echoes.current = [];
    const reports = new DeferredReport((text, status) => {
      if (!view) return;
      if (text) {
        const next = restoreLineEndings(view.state.doc.toString(), lineEnding.current);
        echoes.current.push(next);
        if (echoes.current.length > ECHO_LIMIT) echoes.current.shift();
        propsRef.current.onChange(next);
      }
      if (status) reportStatus(view, text);
    });
    reportsRef.current = reports;

    // The state, from the props as they are when it is made.
    const makeState = () => {
      const initial = propsRef.current;
      lineEnding.current = detectLineEnding(initial.doc);
      const text = normalizeLineEndings(initial.doc);
      const probe = EditorState.create({ doc: text });
      const cursor = initialCursor(probe.doc, initial.position, initial.mode === "live");
      const state = EditorState.create({
        doc: probe.doc,
        selection: EditorSelection.cursor(cursor),
        extensions: [
          editorServices.of(servicesRef.current),
          history(),
          drawSelection(),
          dropCursor(),
          EditorView.lineWrapping,
          markdown({ base: markdownLanguage, codeLanguages: languages }),
          editorTheme(),
          placeholder(editorText(initial.language, "placeholder")),
          EditorView.contentAttributes.of({ "aria-label": editorText(initial.language, "noteBody") }),
          search({ top: true }),
          editorKeymap(),
          noteCompletion(),
          linkInteraction,
          fileDrops(),
          compartments.mode.of(modeExtensions(initial.mode, initial.keyboardSuggestions === true)),
          compartments.gutter.of(initial.showLineNumbers ? lineNumbers() : []),
          EditorView.updateListener.of((update) => {
            const userChange = update.transactions.some((tr) => tr.docChanged && !tr.annotation(externalChange));
            if (userChange || update.docChanged || update.selectionSet) reports.mark(userChange, true);
          }),
          EditorView.domEventHandlers({
            // The workspace's shortcuts (save, close, switch) must act on the text as typed so far.
            keydown: () => {
              reports.flush();
              return false;
            },
            blur: () => {
              reports.flush();
              return false;
            },
          }),
        ],
      });
      builtWith.current = {
        mode: initial.mode,
        suggestions: initial.keyboardSuggestions === true,
        lineNumbers: initial.showLineNumbers === true,
        linkIndex: servicesRef.current.current.linkIndex,
        theme: servicesRef.current.current.theme,
      };
      return { state, doc: initial.doc, text, cursor, remembered: initial.position ?? null, autoFocus: initial.autoFocus === true };
    };

    const mount = (made: ReturnType<typeof makeState>) => {
      // Built apart from the page and then put in: an editor made inside a connected parent reads
      // the page's selection while it is built, which makes the browser lay out the whole window
      // within this task; put in afterwards, the layout waits for the frame's own.
      const built = createView({
        state: made.state,
        scrollTo: made.remembered ? undefined : EditorView.scrollIntoView(made.cursor, { y: "nearest" }),
      });
      view = built;
      parent.appendChild(built.dom);
      viewRef.current = built;
      const remembered = made.remembered;
      if (remembered) {
        // The scroll offset can only be set once the editor has measured its content.
        built.requestMeasure({ read: () => null, write: () => (built.scrollDOM.scrollTop = remembered.scrollTop) });
      }
      lastCounts.current = countText(made.text);
      reportStatus(built, false);
      // What was asked of the editor while it was being built.
      syncSettings();
      const jump = pendingJump.current;
      pendingJump.current = null;
      if (jump && (jump.path === undefined || jump.path === propsRef.current.path)) applyJump(built, jump);
      if (made.autoFocus || pendingFocus.current) built.focus();
      pendingFocus.current = false;
      editorShownOnPage = true;
    };

    if (editorShownOnPage) {
      mount(makeState());
    } else {
      // The page's first editor is built in tasks of its own, after the one that commits its pane:
      // the state (the Markdown parse and the block preview of the whole text) in one, the view in
      // the next. Together with the pane's commit they would make one long task, at the moment
      // the start-up's other work (the index arriving, the collector sweeping a large heap) is at
      // its height. Both go ahead of the page's ordinary tasks, so that the answers and slices queued
      // meanwhile do not keep the note from the screen. A later editor takes the place of one on
      // screen and is built at once, so that its pane never shows an empty body for a frame.
      setBuilding(true);
      void (async () => {
        await urgentTask();
        if (cancelled) return;
        let made = makeState();
        await urgentTask();
        if (cancelled) return;
        // A text that changed meanwhile (a refresh, a sync) is taken as it is now, with its cursor.
        if (propsRef.current.doc !== made.doc) made = makeState();
        mount(made);
        setBuilding(false);
        // The browser lays the new editor out for the first time (its text shaped, its lines
        // wrapped) in a task of its own, so that the frame which follows has only the editor's
        // measuring left to do; otherwise both fall in that frame.
        await urgentTask();
        if (!cancelled) void viewRef.current?.contentDOM.offsetHeight;
      })().catch((error: unknown) => {
        // Failures reach the page's error boundary as they would from a build at once.
        if (!cancelled) setFailure({ error });
      });
    }
    return () => {
      cancelled = true;
      reports.flush();
      reportsRef.current = null;
      builtWith.current = null;
      pendingJump.current = null;
      clearTimeout(countTimer.current);
      if (!view) return;
      propsRef.current.onRememberPosition?.(capturePosition(view));
      propsRef.current.onHoverEnd?.();
      viewRef.current = null;
      view.destroy();
    };
    // The editor is rebuilt for another vault, note or language only.
  }, [props.vaultPath, props.path, props.language]);

  useEffect(syncSettings, [props.mode, props.keyboardSuggestions, props.showLineNumbers, linkIndex, theme]);

  // An outside text; echoes of the editor's own reports are recognised and left alone.
  useEffect(() => {
    const view = viewRef.current;
    if (!view) return;
    const incoming = props.doc;
    const echoIndex = echoes.current.lastIndexOf(incoming);
    if (echoIndex >= 0) {
      // The page has caught up to this report; older ones can no longer arrive.
      echoes.current.splice(0, echoIndex);
      return;
    }
    const reports = reportsRef.current;
    if (reports?.textPending) {
      // The user typed something the page has not heard of yet. It is reported instead of being
      // overwritten; when the outside text came from disk, the checked write that follows keeps that
      // version as a conflict copy.
      reports.flush();
      return;
    }
    const normalized = normalizeLineEndings(incoming);
    lineEnding.current = detectLineEnding(incoming);
    const spec = externalTextTransaction(view.state, normalized, propsRef.current.mode === "live");
    if (spec) view.dispatch(spec);
  }, [props.doc]);

  useEffect(() => {
    const jump = props.jump;
    if (!jump || (jump.path !== undefined && jump.path !== props.path)) return;
    const view = viewRef.current;
    // An editor still being built takes the request once it is there.
    if (view) applyJump(view, jump);
    else pendingJump.current = jump;
    // Only a fresh request moves the cursor.
  }, [props.jump?.serial]);

  useImperativeHandle(
    ref,
    () => ({
      focus: () => {
        if (viewRef.current) viewRef.current.focus();
        else pendingFocus.current = true;
      },
      insertImages: async (files) => {
        const view = viewRef.current;
        if (view) await insertImages(view, imageFiles(files), view.state.selection.main.head);
      },
      tableFromSelection: () => {
        const view = viewRef.current;
        if (view) insertTableFromSelection(view);
      },
    }),
    [],
  );

  return (
    <>
      <div ref={host} className={props.className ?? "lm-note-editor"} data-mode={props.mode} />
      {building && props.building}
    </>
  );
});
