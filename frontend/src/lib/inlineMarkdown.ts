// Short Markdown excerpts (a backlink's context line, the first lines of a hover card) read as
// text with emphasis rather than as raw markers: "**релиз**" shows "релиз" in bold, "[[План|the
// plan]]" shows "the plan". The result is plain data that the view renders as text nodes, so
// nothing in a note can become markup or run.

export type InlineKind = "text" | "strong" | "em" | "strike" | "mark" | "code" | "link" | "tag";

export interface InlineSpan {
  kind: InlineKind;
  text: string;
}

export type LineKind = "paragraph" | "heading" | "quote" | "item" | "code" | "blank";

export interface ExcerptLine {
  kind: LineKind;
  spans: InlineSpan[];
}

// Delimited spans, longest markers first so that "**" is not read as two "*".
const PAIRS: Array<[string, InlineKind]> = [
  ["**", "strong"],
  ["__", "strong"],
  ["~~", "strike"],
  ["==", "mark"],
  ["*", "em"],
  ["_", "em"],
];

function push(out: InlineSpan[], kind: InlineKind, text: string): void {
  if (text === "") return;
  const last = out[out.length - 1];
  if (last && last.kind === kind && kind === "text") last.text += text;
  else out.push({ kind, text });
}

// The spans of one line. Emphasis does not nest here: "**a [[B]] *c***" reads as one strong span
// "a B c", which is what a one-line excerpt needs.
export function inlineSpans(line: string): InlineSpan[] {
  const out: InlineSpan[] = [];
  let at = 0;
  let plain = "";
  const flush = () => {
    push(out, "text", plain);
    plain = "";
  };
  while (at < line.length) {
    const rest = line.slice(at);
    // Code first: nothing inside it is read.
    if (rest[0] === "`") {
      const ticks = /^`+/.exec(rest)![0];
      const end = rest.indexOf(ticks, ticks.length);
      if (end > 0) {
        flush();
        push(out, "code", rest.slice(ticks.length, end).trim() || rest.slice(ticks.length, end));
        at += end + ticks.length;
        continue;
      }
      plain += ticks;
      at += ticks.length;
      continue;
    }
    const wiki = /^!?\[\[([^\]\n]+)\]\]/.exec(rest);
    if (wiki) {
      flush();
      const [target, alias] = wiki[1].split("|", 2);
      push(out, "link", (alias ?? target.replace(/#\^?/, " › ")).trim());
      at += wiki[0].length;
      continue;
    }
    const link = /^!?\[([^\]\n]*)\]\(([^)\s]*)(?:\s+"[^"]*")?\)/.exec(rest);
    if (link) {
      flush();
      push(out, "link", link[1] || link[2]);
      at += link[0].length;
      continue;
    }
    const tag = /^#[\p{L}\p{N}_/-]+/u.exec(rest);
    if (tag && (at === 0 || /\s/.test(line[at - 1])) && /[\p{L}_/-]/u.test(tag[0])) {
      flush();
      push(out, "tag", tag[0]);
      at += tag[0].length;
      continue;
    }
    let matched = false;
    for (const [marker, kind] of PAIRS) {
      if (!rest.startsWith(marker)) continue;
      const inner = rest.slice(marker.length);
      // An opening marker is followed by a non-blank, a closing one preceded by one.
      if (inner === "" || /\s/.test(inner[0])) continue;
      let end = inner.indexOf(marker);
      while (end > 0 && /\s/.test(inner[end - 1])) end = inner.indexOf(marker, end + 1);
      // "_" inside a word ("snake_case") is not emphasis.
      if (end <= 0 || (marker[0] === "_" && at > 0 && /[\p{L}\p{N}]/u.test(line[at - 1]))) continue;
      flush();
      // Links and code inside read as their text; the span itself keeps one kind.
      push(out, kind, inlineSpans(inner.slice(0, end)).map((span) => span.text).join(""));
      at += marker.length * 2 + end;
      matched = true;
      break;
    }
    if (matched) continue;
    if (rest[0] === "\\" && rest.length > 1 && /[!-/:-@[-`{-~]/.test(rest[1])) {
      plain += rest[1];
      at += 2;
      continue;
    }
    plain += rest[0];
    at += 1;
  }
  flush();
  return out;
}

// The lines of an excerpt with their block markers read: headings, quotes and list items lose
// their markers, task boxes read as ☐ and ☑, fenced code keeps its text as it stands.
export function excerptLines(text: string): ExcerptLine[] {
  const out: ExcerptLine[] = [];
  let fence: string | null = null;
  for (const line of text.split(/\r\n|\r|\n/)) {
    const opener = /^\s{0,3}(`{3,}|~{3,})/.exec(line);
    if (fence !== null) {
      if (opener && opener[1][0] === fence[0] && opener[1].length >= fence.length && line.trim() === opener[1]) fence = null;
      else out.push({ kind: "code", spans: [{ kind: "code", text: line }] });
      continue;
    }
    if (opener) {
      fence = opener[1];
      continue;
    }
    if (line.trim() === "") {
      out.push({ kind: "blank", spans: [] });
      continue;
    }
    const heading = /^\s{0,3}#{1,6}\s+(.*?)(?:\s+#+\s*)?$/.exec(line);
    if (heading) {
      out.push({ kind: "heading", spans: inlineSpans(heading[1]) });
      continue;
    }
    const quote = /^\s{0,3}>\s?(.*)$/.exec(line);
    if (quote) {
      out.push({ kind: "quote", spans: inlineSpans(quote[1]) });
      continue;
    }
    const item = /^(\s*)(?:[-*+]|\d{1,9}[.)])\s+(?:\[([ xX])\]\s+)?(.*)$/.exec(line);
    if (item) {
      const box = item[2] === undefined ? "• " : item[2] === " " ? "☐ " : "☑ ";
      out.push({ kind: "item", spans: [{ kind: "text", text: box }, ...inlineSpans(item[3])] });
      continue;
    }
    out.push({ kind: "paragraph", spans: inlineSpans(line.trim()) });
  }
  while (out.length > 0 && out[out.length - 1].kind === "blank") out.pop();
  return out;
}

// A context line as one line of spans: its block markers read as in an excerpt.
export function contextSpans(line: string): InlineSpan[] {
  const [first] = excerptLines(line.replace(/^\s*(`{3,}|~{3,}).*$/, ""));
  return first?.spans ?? [];
}
