// Renders a note's Markdown for the reading view as DOM nodes.
//
// markdown-it runs with `html` off, so whatever HTML a note holds is shown as text, and with its own
// link validation, so "javascript:" and similar addresses never become links. Its output is parsed
// in an inert template (nothing in it loads or runs there); everything added afterwards is built
// with DOM calls and text nodes, never from markup, so no text of the note can become markup.
//
// What needs more than the text (formulas, diagrams, images, embedded notes) is left as marked
// elements showing their source; `hydrate` (./hydrate) fills them in once the note is on screen.

import createMarkdownIt, { type MarkdownIt } from "markdown-it";
import { attachmentLinkPath, hasAttachmentExtension, hasImageExtension } from "../../editor/attachmentLinks";
import { calloutColour } from "../../editor/markdownScan";
import { editorText } from "../../editor/texts";
import { PLACEHOLDER, prepareNote, restoreSources, type Placeholder } from "./prepare";

export interface NoteRef {
  path: string;
  title: string;
}

export interface RenderOptions {
  language: string;
  // The note a wiki-link target names, or null when it names none.
  resolve(target: string): NoteRef | null;
  // The note line (0-based) of the text's first line; task boxes carry note lines.
  lineOffset?: number;
  // Whether the text is a whole note, which may start with a front matter block.
  wholeNote?: boolean;
  // Embedded notes show their text; inside an embed, embeds are plain links.
  embeds?: boolean;
  // Task boxes can be toggled (they cannot inside an embedded note).
  tasks?: boolean;
}

export interface RenderedNote {
  fragment: DocumentFragment;
  // The note lines (0-based) of its front matter, which the properties card shows instead.
  frontMatter: { start: number; end: number } | null;
}

let markdownIt: MarkdownIt | null = null;

function markdown(): MarkdownIt {
  markdownIt ??= createMarkdownIt({ html: false, linkify: true, typographer: false });
  return markdownIt;
}

const WEB_ADDRESS = /^(?:https?:|mailto:)/i;
const TAG = /(^|\s)#([\p{L}_][\p{L}\p{N}_/-]*)/gu;
// Elements whose text is shown as written: code, and links (a tag or a link inside a link's text
// would nest links).
const VERBATIM = "code, pre, a, .lm-callout-title";

function decodeAddress(address: string): string {
  try {
    return decodeURIComponent(address);
  } catch {
    return address;
  }
}

function linkText(target: string, heading: string | null): string {
  return "[[" + target + (heading !== null ? "#" + heading : "") + "]]";
}

export function isAttachmentTarget(target: string): boolean {
  return hasAttachmentExtension(target) || hasImageExtension(target);
}

function element<K extends keyof HTMLElementTagNameMap>(
  doc: Document,
  tag: K,
  className: string,
  text?: string,
): HTMLElementTagNameMap[K] {
  const node = doc.createElement(tag);
  node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// A link-like element that the view handles itself: no address, so nothing can navigate the window.
function actionLink(doc: Document, className: string, kind: string, target: string, text: string): HTMLAnchorElement {
  const link = element(doc, "a", className, text);
  link.dataset.lmKind = kind;
  link.dataset.lmTarget = target;
  link.tabIndex = 0;
  link.setAttribute("role", "link");
  return link;
}

function wikiLink(doc: Document, entry: { target: string; heading: string | null; alias?: string | null }, options: RenderOptions): HTMLElement {
  const shown = entry.alias ?? (entry.heading !== null && entry.heading !== "" ? `${entry.target} > ${entry.heading}` : entry.target);
  const resolved = isAttachmentTarget(entry.target) || options.resolve(entry.target) !== null;
  const link = actionLink(doc, resolved ? "lm-wikilink" : "lm-wikilink lm-unresolved", "wiki", entry.target, shown);
  if (entry.heading !== null && entry.heading !== "") link.dataset.lmHeading = entry.heading;
  return link;
}

function embedElement(doc: Document, entry: { target: string; heading: string | null }, options: RenderOptions, block: boolean): HTMLElement {
  if (hasImageExtension(entry.target)) {
    const image = element(doc, "img", "lm-image");
    image.alt = entry.target;
    image.dataset.lmAsset = entry.target;
    return image;
  }
  if (options.embeds === false || hasAttachmentExtension(entry.target)) return wikiLink(doc, entry, options);
  const note = options.resolve(entry.target);
  if (note === null) return element(doc, "span", "lm-embed-missing", linkText(entry.target, entry.heading));
  const box = element(doc, block ? "div" : "span", "lm-embed");
  box.dataset.lmEmbed = note.path;
  if (entry.heading !== null) box.dataset.lmHeading = entry.heading;
  const header = actionLink(doc, "lm-embed-header", "embed", entry.target, entry.heading ? `${note.title} › ${entry.heading}` : note.title);
  if (entry.heading !== null) header.dataset.lmHeading = entry.heading;
  box.append(header, element(doc, block ? "div" : "span", "lm-embed-body", "…"));
  return box;
}

function calloutElement(doc: Document, entry: Extract<Placeholder, { kind: "callout" }>, options: RenderOptions): HTMLElement {
  const box = element(doc, "div", "lm-callout");
  box.dataset.callout = entry.type;
  box.style.setProperty("--lm-callout-colour", calloutColour(entry.type));
  box.append(element(doc, "div", "lm-callout-title", entry.title || entry.type.toUpperCase()));
  if (entry.body.trim() !== "") {
    const body = element(doc, "div", "lm-callout-body");
    body.append(renderFragment(doc, entry.body, { ...options, lineOffset: entry.bodyLine, wholeNote: false }).fragment);
    box.append(body);
  }
  return box;
}

function placeholderNode(doc: Document, entry: Placeholder, options: RenderOptions, block: boolean): Node {
  switch (entry.kind) {
    case "task": {
      const box = element(doc, "input", "lm-task");
      box.type = "checkbox";
      box.defaultChecked = entry.checked;
      box.disabled = options.tasks === false;
      box.dataset.lmLine = String(entry.line);
      box.setAttribute("aria-label", editorText(options.language, "taskDone"));
      return box;
    }
    case "wiki":
      return wikiLink(doc, entry, options);
    case "embed":
      return embedElement(doc, entry, options, block);
    case "math": {
      const math = element(doc, entry.display ? "div" : "span", entry.display ? "lm-math lm-math-display" : "lm-math", entry.tex);
      math.dataset.lmTex = entry.tex;
      return math;
    }
    case "markOpen":
    case "markClose": {
      const marker = doc.createElement("span");
      marker.dataset.lmMark = entry.kind;
      return marker;
    }
    case "mermaid": {
      const diagram = element(doc, "div", "lm-mermaid", entry.code);
      diagram.dataset.lmMermaid = entry.code;
      return diagram;
    }
    case "callout":
      return calloutElement(doc, entry, options);
  }
}

function textNodes(root: Node): Text[] {
  const walker = (root.ownerDocument ?? (root as Document)).createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const nodes: Text[] = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) nodes.push(node as Text);
  return nodes;
}

function insideVerbatim(node: Node): boolean {
  return node.parentElement?.closest(VERBATIM) != null;
}

// Puts every placeholder back: inside code as the source it stood for, elsewhere as its element. A
// block placeholder alone in its paragraph replaces the paragraph.
function restorePlaceholders(doc: Document, root: DocumentFragment, placeholders: readonly Placeholder[], options: RenderOptions): void {
  for (const node of textNodes(root)) {
    const text = node.data;
    if (!text.includes("\u0011")) continue;
    if (node.parentElement?.closest("code, pre") != null) {
      node.data = restoreSources(text, placeholders);
      continue;
    }
    const inLink = node.parentElement?.closest("a") != null;
    const paragraph = node.parentElement;
    const alone = paragraph?.tagName === "P" && paragraph.childNodes.length === 1 && /^\u0011\d+\u0012$/.test(text.trim());
    const parts: Node[] = [];
    let last = 0;
    for (const match of text.matchAll(PLACEHOLDER)) {
      const entry = placeholders[Number(match[1])];
      if (match.index! > last) parts.push(doc.createTextNode(text.slice(last, match.index)));
      last = match.index! + match[0].length;
      if (!entry) continue;
      // A link cannot hold another link; the construct shows as its source there.
      if (inLink && entry.kind !== "math" && entry.kind !== "markOpen" && entry.kind !== "markClose") {
        parts.push(doc.createTextNode(entry.source));
        continue;
      }
      parts.push(placeholderNode(doc, entry, options, alone));
    }
    if (last < text.length) parts.push(doc.createTextNode(text.slice(last)));
    if (alone && parts.length === 1 && (parts[0] as Element).tagName === "DIV") {
      paragraph!.replaceWith(parts[0]);
    } else {
      node.replaceWith(...parts);
    }
  }
}

// "==" markers become a <mark> around what lies between them in the same element; a marker without
// its partner there shows as "==".
function pairHighlights(doc: Document, root: DocumentFragment): void {
  for (const open of Array.from(root.querySelectorAll<HTMLElement>('[data-lm-mark="markOpen"]'))) {
    let close: Node | null = open.nextSibling;
    while (close && (close as HTMLElement).dataset?.lmMark !== "markClose") close = close.nextSibling;
    if (!close) continue;
    const mark = element(doc, "mark", "lm-highlight");
    while (open.nextSibling && open.nextSibling !== close) mark.appendChild(open.nextSibling);
    open.replaceWith(mark);
    close.parentNode?.removeChild(close);
  }
  root.querySelectorAll("[data-lm-mark]").forEach((marker) => marker.replaceWith(doc.createTextNode("==")));
}

function markTags(doc: Document, root: DocumentFragment): void {
  for (const node of textNodes(root)) {
    if (!node.data.includes("#") || insideVerbatim(node)) continue;
    const text = node.data;
    const parts: Node[] = [];
    let last = 0;
    for (const match of text.matchAll(TAG)) {
      const start = match.index! + match[1].length;
      const tag = match[2].replace(/\/+$/, "");
      if (tag === "") continue;
      if (start > last) parts.push(doc.createTextNode(text.slice(last, start)));
      const link = actionLink(doc, "lm-tag", "tag", tag, "#" + tag);
      link.dataset.lmTag = tag;
      parts.push(link);
      last = start + 1 + tag.length;
    }
    if (parts.length === 0) continue;
    if (last < text.length) parts.push(doc.createTextNode(text.slice(last)));
    node.replaceWith(...parts);
  }
}

// Links from Markdown: web addresses open in the user's browser (a new window, which the host hands
// to the browser), attachments open like wiki links, anything else is followed by the view. None of
// them keeps an address that could navigate the window itself.
function adjustLinks(root: DocumentFragment): void {
  root.querySelectorAll("a[href]").forEach((link) => {
    const href = link.getAttribute("href") ?? "";
    if (WEB_ADDRESS.test(href)) {
      link.setAttribute("target", "_blank");
      link.setAttribute("rel", "noopener noreferrer");
      link.classList.add("lm-external");
      return;
    }
    link.removeAttribute("href");
    const anchor = link as HTMLAnchorElement;
    const attachment = attachmentLinkPath(href);
    anchor.dataset.lmKind = attachment !== null ? "attachment" : "url";
    anchor.dataset.lmTarget = attachment ?? decodeAddress(href);
    anchor.tabIndex = 0;
    anchor.setAttribute("role", "link");
    anchor.classList.add(attachment !== null ? "lm-attachment" : "lm-link");
  });
}

// Images of the vault load through the back-end; only web and data addresses are used as written.
function adjustImages(root: DocumentFragment): void {
  root.querySelectorAll("img[src]").forEach((image) => {
    const src = image.getAttribute("src") ?? "";
    if (/^(?:https?:|data:image\/)/i.test(src)) return;
    image.removeAttribute("src");
    (image as HTMLElement).dataset.lmAsset = decodeAddress(src);
    image.classList.add("lm-image");
  });
}

function addCopyButtons(doc: Document, root: DocumentFragment, language: string): void {
  root.querySelectorAll("pre").forEach((pre) => {
    const code = pre.querySelector("code");
    const lang = /(?:^|\s)language-(\S+)/.exec(code?.className ?? "")?.[1] ?? "";
    const wrap = element(doc, "div", "lm-codeblock");
    const bar = element(doc, "div", "lm-codeblock-bar");
    const button = element(doc, "button", "lm-copy", editorText(language, "copy"));
    button.type = "button";
    bar.append(element(doc, "span", "lm-codeblock-lang", lang), button);
    pre.replaceWith(wrap);
    wrap.append(bar, pre);
  });
}

function markTaskItems(root: DocumentFragment): void {
  root.querySelectorAll("li > input.lm-task:first-child, li > p:first-child > input.lm-task:first-child").forEach((box) => {
    box.closest("li")?.classList.add("lm-task-item");
  });
}

function renderFragment(doc: Document, text: string, options: RenderOptions): RenderedNote {
  const prepared = prepareNote(text, { lineOffset: options.lineOffset, frontMatter: options.wholeNote ?? true });
  const template = doc.createElement("template");
  // Each top-level block carries the note line (1-based) it starts on, so that a jump to a line
  // finds its place in the reading view.
  const md = markdown();
  const tokens = md.parse(prepared.markdown, {});
  let depth = 0;
  for (const token of tokens) {
    if (depth === 0 && token.map && token.nesting >= 0 && token.block) {
      const line = prepared.lineMap[token.map[0]];
      if (line !== undefined) token.attrSet("data-lm-source-line", String(line + 1));
    }
    depth += token.nesting;
  }
  template.innerHTML = md.renderer.render(tokens, md.options, {});
  const root = template.content;
  adjustLinks(root);
  adjustImages(root);
  restorePlaceholders(doc, root, prepared.placeholders, options);
  pairHighlights(doc, root);
  markTags(doc, root);
  addCopyButtons(doc, root, options.language);
  markTaskItems(root);
  return { fragment: root, frontMatter: prepared.frontMatter };
}

export function renderNote(doc: Document, text: string, options: RenderOptions): RenderedNote {
  const rendered = renderFragment(doc, text, options);
  // Nodes made in the template belong to its inert document until they are adopted.
  return { fragment: doc.importNode(rendered.fragment, true), frontMatter: rendered.frontMatter };
}
