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
//
// The handle (ref) offers focus(), insertImages(files) for the image button and tableFromSelection()
// for the table button.

import { forwardRef, useEffect, useImperativeHandle, useLayoutEffect, useMemo, useRef } from "react";
import { history } from "@codemirror/commands";
import { markdown, markdownLanguage } from "@codemirror/lang-markdown";
import { languages } from "@codemirror/language-data";
import { search } from "@codemirror/search";
import { Compartment, EditorSelection, EditorState, type Extension } from "@codemirror/state";
import { drawSelection, dropCursor, EditorView, lineNumbers, placeholder } from "@codemirror/view";
import { noteCompletion } from "./completion";
import { externalChange, externalTextTransaction } from "./externalText";
import { fileDrops, imageFiles, insertImages } from "./fileDrops";
import { editorKeymap } from "./keymap";
import { DeferredReport } from "./deferredReport";
import { detectLineEnding, normalizeLineEndings, restoreLineEndings, type LineEnding } from "./lineEndings";
import { linkInteraction } from "./linkInteraction";
import { LinkIndex, type EditorNote } from "../lib/links";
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
  new EditorView({ state }).destroy();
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
  // Built once per vault, note and language; everything else is reconfigured in place.
  useLayoutEffect(() => {
    const initial = propsRef.current;
    const parent = host.current;
    if (!parent) return;
    lineEnding.current = detectLineEnding(initial.doc);
    echoes.current = [];
    const live = initial.mode === "live";
    const text = normalizeLineEndings(initial.doc);
    const probe = EditorState.create({ doc: text });
    const cursor = initialCursor(probe.doc, initial.position, live);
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
    const remembered = initial.position;
    const reports = new DeferredReport((text, status) => {
      if (text) {
        const next = restoreLineEndings(view.state.doc.toString(), lineEnding.current);
        echoes.current.push(next);
        if (echoes.current.length > ECHO_LIMIT) echoes.current.shift();
        propsRef.current.onChange(next);
      }
      if (status) reportStatus(view, text);
    });
    reportsRef.current = reports;
    // Built apart from the page and then put in: an editor made inside a connected parent reads
    // the page's selection while it is built, which makes the browser lay out the whole window
    // within this task; put in afterwards, the layout waits for the frame's own.
    const view = new EditorView({
      state,
      scrollTo: remembered ? undefined : EditorView.scrollIntoView(cursor, { y: "nearest" }),
    });
    parent.appendChild(view.dom);
    viewRef.current = view;
    builtWith.current = {
      mode: initial.mode,
      suggestions: initial.keyboardSuggestions === true,
      lineNumbers: initial.showLineNumbers === true,
      linkIndex: servicesRef.current.current.linkIndex,
      theme: servicesRef.current.current.theme,
    };
    if (remembered) {
      // The scroll offset can only be set once the editor has measured its content.
      view.requestMeasure({ read: () => null, write: () => (view.scrollDOM.scrollTop = remembered.scrollTop) });
    }
    if (initial.autoFocus) view.focus();
    lastCounts.current = countText(text);
    reportStatus(view, false);
    return () => {
      reports.flush();
      reportsRef.current = null;
      clearTimeout(countTimer.current);
      propsRef.current.onRememberPosition?.(capturePosition(view));
      propsRef.current.onHoverEnd?.();
      viewRef.current = null;
      view.destroy();
    };
    // The editor is rebuilt for another vault, note or language only.
  }, [props.vaultPath, props.path, props.language]);

  // The effects below bring a built editor up to date; when the editor was just built from these
  // very settings they do nothing. A needless reconfiguration would rebuild the live preview and,
  // by reading the page's selection, lay out the whole window in the task that shows the note.
  useEffect(() => {
    const view = viewRef.current;
    const built = builtWith.current;
    const suggestions = props.keyboardSuggestions === true;
    if (!view || !built || (built.mode === props.mode && built.suggestions === suggestions)) return;
    built.mode = props.mode;
    built.suggestions = suggestions;
    view.dispatch({ effects: compartments.mode.reconfigure(modeExtensions(props.mode, suggestions)) });
  }, [props.mode, props.keyboardSuggestions, compartments]);

  useEffect(() => {
    const view = viewRef.current;
    const built = builtWith.current;
    const lines = props.showLineNumbers === true;
    if (!view || !built || built.lineNumbers === lines) return;
    built.lineNumbers = lines;
    view.dispatch({ effects: compartments.gutter.reconfigure(lines ? lineNumbers() : []) });
  }, [props.showLineNumbers, compartments]);

  // New note names or another theme change what the preview shows without changing the text.
  useEffect(() => {
    const view = viewRef.current;
    const built = builtWith.current;
    if (!view || !built || (built.linkIndex === linkIndex && built.theme === theme)) return;
    built.linkIndex = linkIndex;
    built.theme = theme;
    view.dispatch({ effects: refreshPreview.of(null) });
  }, [linkIndex, theme]);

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
    const view = viewRef.current;
    const jump = props.jump;
    if (!view || !jump || (jump.path !== undefined && jump.path !== props.path)) return;
    const pos = positionOffset(view.state.doc, jump.line, 1);
    view.dispatch({
      selection: EditorSelection.cursor(pos),
      effects: EditorView.scrollIntoView(pos, { y: "center" }),
      userEvent: "select",
    });
    view.focus();
    // Only a fresh request moves the cursor.
  }, [props.jump?.serial]);

  useImperativeHandle(
    ref,
    () => ({
      focus: () => viewRef.current?.focus(),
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

  return <div ref={host} className={props.className ?? "lm-note-editor"} data-mode={props.mode} />;
});
