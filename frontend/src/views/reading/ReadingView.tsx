// The reading view of a note: its front matter as a properties card, then the note rendered with
// markdown-it.
//
// Props (the workspace mounts one per note tab in reading mode; the names match NoteEditor's, so
// the same callbacks serve both):
//   vaultPath, path     the open vault and the note's vault-relative path.
//   doc                 the note's current open text; the view re-renders whenever it changes.
//   language            "ru" or "en".
//   theme               "dark" or "light" (diagrams are drawn in it); default "dark".
//   notes               the index's notes (path, title, aliases): which wiki links resolve, what embeds
//                       show. `linkIndex` may pass the workspace's resolution map instead.
//   onChange(text)      a task box was toggled: the whole new text, to be saved like any edit.
//   onOpenLink(target, {kind, heading, ctrlKey, shiftKey})   a plain click on a link: kind "wiki" or
//                       "embed" (a wiki link, or the header of an embedded note), "attachment" (an
//                       ordinary Markdown link to an attachment) or "url" (any other Markdown link that
//                       is not a web address). Web addresses (http, https, mailto) are not reported:
//                       they open in a new window, which the host hands to the user's browser.
//   onOpenTag(tag)      a click on a tag (without "#").
//   readAsset(ref)      a data URL for an image reference (`read_asset_data_url`).
//   readNote(path)      the text of a note for embeds: its open text, else from disk.
//   onHoverLink(hover), onHoverEnd()   the pointer entered / left a wiki link (hover preview).
//   className           extra class names for the scrolling container.

import { useLayoutEffect, useMemo, useRef, type KeyboardEvent, type MouseEvent } from "react";
import { translate } from "../../i18n";
import { LinkIndex, type EditorNote } from "../../lib/links";
import type { LinkHover, LinkLookup, OpenLinkOptions } from "../../editor/services";
import { editorText } from "../../editor/texts";
import { COPY_FEEDBACK_MS } from "../../editor/widgets/codeCopy";
import { frontMatterPairs } from "./frontMatterPairs";
import { hydrate } from "./hydrate";
import { renderNote, type NoteRef, type RenderOptions } from "./renderNote";
import { toggleTaskLine } from "./tasks";
import "./reading.css";

export interface ReadingViewProps {
  vaultPath: string;
  path: string;
  doc: string;
  language: string;
  theme?: "dark" | "light";
  notes: readonly EditorNote[];
  linkIndex?: LinkLookup;
  onChange(text: string): void;
  onOpenLink(target: string, options: OpenLinkOptions): void;
  onOpenTag?(tag: string): void;
  readAsset(refPath: string): Promise<string>;
  readNote?(path: string): Promise<string>;
  onHoverLink?(hover: LinkHover): void;
  onHoverEnd?(): void;
  className?: string;
  // A request to show a line (1-based): the block it falls in is scrolled to the top and marked.
  jump?: { line: number; serial: number } | null;
}

// The rendered block a note line falls in: the last top-level block starting at or before it.
export function blockForLine(root: HTMLElement, line: number): HTMLElement | null {
  let found: HTMLElement | null = null;
  for (const block of Array.from(root.querySelectorAll<HTMLElement>("[data-lm-source-line]"))) {
    if (Number(block.dataset.lmSourceLine) > line) break;
    found = block;
  }
  return found;
}

export function PropertiesCard({ pairs, language }: { pairs: readonly [string, string][]; language: string }) {
  return (
    <section className="lm-properties-card" aria-label={translate(language, "propertiesTitle")}>
      <div className="lm-properties-card-title">{translate(language, "propertiesTitle")}</div>
      <dl>
        {pairs.map(([key, value], i) => (
          <div className="lm-properties-card-row" key={`${i}:${key}`}>
            <dt>{key}</dt>
            <dd>{value === "" ? "—" : value}</dd>
          </div>
        ))}
      </dl>
    </section>
  );
}

function copyCode(button: HTMLButtonElement, language: string): void {
  const code = button.closest(".lm-codeblock")?.querySelector("pre code, pre")?.textContent ?? "";
  const idle = editorText(language, "copy");
  const feedback = (text: string) => {
    button.textContent = text;
    setTimeout(() => {
      if (button.isConnected) button.textContent = idle;
    }, COPY_FEEDBACK_MS);
  };
  const clipboard = navigator.clipboard;
  if (!clipboard) {
    feedback(editorText(language, "copyFailed"));
    return;
  }
  clipboard.writeText(code.replace(/\n$/, "")).then(
    () => feedback(editorText(language, "copied")),
    () => feedback(editorText(language, "copyFailed")),
  );
}

const HOVER_LINKS = ".lm-wikilink, .lm-embed-header";

function hoverOf(link: HTMLElement, ctrlKey: boolean): LinkHover {
  const rect = link.getBoundingClientRect();
  return {
    target: link.dataset.lmTarget ?? "",
    heading: link.dataset.lmHeading ?? null,
    rect: { left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom },
    ctrlKey,
  };
}

export function ReadingView(props: ReadingViewProps) {
  const body = useRef<HTMLDivElement>(null);
  const propsRef = useRef(props);
  propsRef.current = props;
  const hovered = useRef<HTMLElement | null>(null);

  const ownIndex = useMemo(() => (props.linkIndex ? null : new LinkIndex(props.notes)), [props.linkIndex, props.notes]);
  const linkIndex: LinkLookup = props.linkIndex ?? ownIndex!;
  const theme = props.theme ?? "dark";

  const rendered = useMemo(() => {
    const options: RenderOptions = {
      language: props.language,
      resolve: (target): NoteRef | null => {
        const note = linkIndex.resolve(target);
        return note ? { path: note.path, title: note.title } : null;
      },
    };
    return { options, note: renderNote(document, props.doc, options) };
  }, [props.doc, props.language, linkIndex]);
  const pairs = useMemo(() => frontMatterPairs(props.doc, rendered.note.frontMatter), [props.doc, rendered]);

  useLayoutEffect(() => {
    const root = body.current;
    if (!root) return;
    // The fragment is consumed by inserting it; a fresh copy keeps `rendered` reusable.
    root.replaceChildren(rendered.note.fragment.cloneNode(true));
    hovered.current = null;
    hydrate(root, {
      vaultPath: propsRef.current.vaultPath,
      theme,
      readAsset: (ref) => propsRef.current.readAsset(ref),
      readNote: (path) => propsRef.current.readNote?.(path) ?? Promise.reject(new Error("no reader")),
      render: rendered.options,
    });
  }, [rendered, theme]);

  useLayoutEffect(() => () => propsRef.current.onHoverEnd?.(), []);

  const jumpSerial = props.jump?.serial ?? 0;
  useLayoutEffect(() => {
    const root = body.current;
    const line = propsRef.current.jump?.line;
    if (!root || jumpSerial === 0 || line === undefined) return;
    const block = blockForLine(root, line);
    if (!block) return;
    block.scrollIntoView?.({ block: "start" });
    block.classList.add("lm-jump-target");
    const timer = setTimeout(() => block.classList.remove("lm-jump-target"), 1600);
    return () => clearTimeout(timer);
  }, [jumpSerial, rendered]);

  const follow = (link: HTMLElement, event: MouseEvent | KeyboardEvent) => {
    const current = propsRef.current;
    const kind = link.dataset.lmKind;
    const target = link.dataset.lmTarget ?? "";
    if (kind === "tag") {
      current.onOpenTag?.(link.dataset.lmTag ?? target);
      return;
    }
    if (kind !== "wiki" && kind !== "embed" && kind !== "attachment" && kind !== "url") return;
    if (kind === "wiki" || kind === "embed") current.onHoverEnd?.();
    current.onOpenLink(target, {
      kind,
      heading: link.dataset.lmHeading ?? null,
      ctrlKey: event.ctrlKey || event.metaKey,
      shiftKey: event.shiftKey,
    });
  };

  const onClick = (event: MouseEvent<HTMLDivElement>) => {
    const target = event.target as HTMLElement;
    const copy = target.closest<HTMLButtonElement>("button.lm-copy");
    if (copy) {
      event.preventDefault();
      copyCode(copy, propsRef.current.language);
      return;
    }
    if (target instanceof HTMLInputElement && target.classList.contains("lm-task")) {
      // The box shows the note's text: it changes when the text does, not on its own.
      event.preventDefault();
      if (target.disabled) return;
      const current = propsRef.current;
      const next = toggleTaskLine(current.doc, Number(target.dataset.lmLine));
      if (next !== current.doc) current.onChange(next);
      return;
    }
    const link = target.closest<HTMLElement>("[data-lm-kind]");
    if (link && event.button === 0) {
      event.preventDefault();
      follow(link, event);
    }
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "Enter") return;
    const link = (event.target as HTMLElement).closest<HTMLElement>("[data-lm-kind]");
    if (!link) return;
    event.preventDefault();
    follow(link, event);
  };

  const onMouseOver = (event: MouseEvent<HTMLDivElement>) => {
    const link = (event.target as HTMLElement).closest<HTMLElement>(HOVER_LINKS);
    if (link === hovered.current) return;
    if (hovered.current) propsRef.current.onHoverEnd?.();
    hovered.current = link;
    if (link) propsRef.current.onHoverLink?.(hoverOf(link, event.ctrlKey));
  };

  const onMouseOut = (event: MouseEvent<HTMLDivElement>) => {
    const next = event.relatedTarget instanceof Element ? event.relatedTarget.closest<HTMLElement>(HOVER_LINKS) : null;
    if (hovered.current && next !== hovered.current) {
      hovered.current = null;
      propsRef.current.onHoverEnd?.();
    }
  };

  return (
    <div className={`lm-reading${props.className ? " " + props.className : ""}`} data-note-path={props.path}>
      <div className="lm-reading-inner">
        {rendered.note.frontMatter !== null && <PropertiesCard pairs={pairs} language={props.language} />}
        <div
          ref={body}
          className="lm-reading-body"
          onClick={onClick}
          onKeyDown={onKeyDown}
          onMouseOver={onMouseOver}
          onMouseOut={onMouseOut}
        />
      </div>
    </div>
  );
}
