// Following links and tags with the mouse, and telling the page when the pointer rests on a wiki link
// (for its hover preview). A press with Ctrl (or Meta) follows the link under the pointer; in live mode
// so does a plain press while the editor is not focused, because the user is then reading, not
// placing the cursor.

import { EditorView } from "@codemirror/view";
import { markdownLinkTarget } from "./attachmentLinks";
import { docLines } from "./decorationPlan";
import { blockField } from "./livePreview";
import { scanBlocks, scanLineCached, type InlineSpan } from "./markdownScan";
import { editorServices } from "./services";

export interface SpanAt {
  span: InlineSpan;
  from: number;
  to: number;
}

function insideBlock(view: EditorView, lineIndex: number): boolean {
  // Live preview already knows the blocks; source mode finds them when a link is pointed at.
  const blocks = view.state.field(blockField, false)?.blocks ?? scanBlocks(docLines(view.state.doc));
  for (const block of blocks) {
    if (block.start > lineIndex) return false;
    if (block.end >= lineIndex) return true;
  }
  return false;
}

// The link or tag construct at a document position, outside code and other blocks.
export function spanAt(view: EditorView, pos: number): SpanAt | null {
  const line = view.state.doc.lineAt(pos);
  const offset = pos - line.from;
  const scan = scanLineCached(line.text);
  for (const span of scan.spans) {
    if (offset < span.from || offset >= span.to) continue;
    if (span.kind !== "wiki" && span.kind !== "tag" && span.kind !== "attachment" && span.kind !== "link") continue;
    if (insideBlock(view, line.number - 1)) return null;
    return { span, from: line.from + span.from, to: line.from + span.to };
  }
  return null;
}

function positionOf(view: EditorView, event: MouseEvent): number | null {
  if (!(event.target instanceof Element) || event.target.closest(".cm-line") === null) return null;
  return view.posAtCoords({ x: event.clientX, y: event.clientY });
}

function follow(view: EditorView, found: SpanAt, event: MouseEvent): void {
  const services = view.state.facet(editorServices)?.current;
  if (!services) return;
  const options = { heading: null as string | null, ctrlKey: event.ctrlKey || event.metaKey, shiftKey: event.shiftKey };
  const span = found.span;
  switch (span.kind) {
    case "wiki":
      services.hoverEnd();
      services.openLink(span.target, { ...options, kind: span.embed ? "embed" : "wiki", heading: span.heading });
      return;
    case "tag":
      services.openTag(span.tag);
      return;
    case "attachment":
      services.openLink(span.path, { ...options, kind: "attachment" });
      return;
    case "link": {
      const link = markdownLinkTarget(span.url);
      if (link) services.openLink(link.target, { ...options, kind: link.kind });
      return;
    }
  }
}

// The wiki link each editor last reported under the pointer, so that moves within it stay quiet.
const hoveredLinks = new WeakMap<EditorView, string | null>();

export const linkInteraction = EditorView.domEventHandlers({
  mousedown(event, view) {
    if (event.button !== 0) return false;
    const services = view.state.facet(editorServices)?.current;
    const modifier = event.ctrlKey || event.metaKey;
    if (!modifier && !(services?.live && !view.hasFocus)) return false;
    const pos = positionOf(view, event);
    if (pos === null) return false;
    const found = spanAt(view, pos);
    // A plain press on a tag of an unfocused editor just focuses it; tags open with Ctrl only.
    if (!found || (!modifier && found.span.kind === "tag")) return false;
    event.preventDefault();
    follow(view, found, event);
    return true;
  },
  mousemove(event, view) {
    const services = view.state.facet(editorServices)?.current;
    if (!services) return false;
    const pos = positionOf(view, event);
    const found = pos === null ? null : spanAt(view, pos);
    const wiki = found && found.span.kind === "wiki" ? found : null;
    const key = wiki ? `${wiki.from}:${wiki.to}` : null;
    const hovered = hoveredLinks.get(view) ?? null;
    if (key === hovered) return false;
    if (hovered !== null) services.hoverEnd();
    hoveredLinks.set(view, key);
    if (wiki && wiki.span.kind === "wiki") {
      const start = view.coordsAtPos(wiki.from, 1);
      const end = view.coordsAtPos(wiki.to, -1);
      if (start && end) {
        services.hoverLink({
          target: wiki.span.target,
          heading: wiki.span.heading,
          rect: { left: start.left, top: Math.min(start.top, end.top), right: end.right, bottom: Math.max(start.bottom, end.bottom) },
          ctrlKey: event.ctrlKey,
        });
      }
    }
    return false;
  },
  mouseleave(_event, view) {
    if ((hoveredLinks.get(view) ?? null) !== null) view.state.facet(editorServices)?.current.hoverEnd();
    hoveredLinks.set(view, null);
    return false;
  },
});
