// A note as a standalone HTML page: the front matter listed in a properties box, mathematics
// rendered by KaTeX, the rest by markdown-it, in a fixed light style. The page carries everything it
// needs (KaTeX's style sheet and fonts are inlined), loads nothing from the network and contains no
// script; its own policy forbids scripts as well, so it stays inert wherever it is opened.

import createMarkdownIt, { type MarkdownIt } from "markdown-it";
import { KATEX_OPTIONS } from "../../editor/mathRender";
import { noteTitleFromPath } from "../../lib/noteParser";
import { fileName } from "../../lib/paths";
import { frontMatterPairs } from "../reading/frontMatterPairs";
import { PLACEHOLDER, prepareNote, type Placeholder } from "../reading/prepare";

export interface KatexRenderer {
  renderToString(tex: string, options: Record<string, unknown>): string;
}

export interface ExportInput {
  // The note's vault-relative path; its file name without ".md" is the page's title and heading.
  path: string;
  text: string;
  // Null when the note holds no mathematics (the formulas then show their source).
  katex: KatexRenderer | null;
  // KaTeX's style sheet, its fonts inlined.
  katexCss: string;
}

const PAGE_POLICY = "default-src 'none'; style-src 'unsafe-inline'; font-src data:; img-src data: http: https: file:";

const PAGE_STYLE = `
html { background: #ffffff; color: #1f2328; }
body { margin: 0; font: 16px/1.65 -apple-system, "Segoe UI", Roboto, Ubuntu, "Helvetica Neue", Arial, sans-serif; }
main { max-width: 780px; margin: 0 auto; padding: 40px 24px 64px; }
h1, h2, h3, h4, h5, h6 { line-height: 1.25; margin: 1.4em 0 0.6em; }
h1 { font-size: 2em; margin-top: 0; }
a { color: #0969da; }
img { max-width: 100%; }
pre { background: #f6f8fa; border-radius: 6px; padding: 12px 16px; overflow-x: auto; }
code { font-family: ui-monospace, "DejaVu Sans Mono", Menlo, monospace; font-size: 0.9em; background: #f6f8fa; border-radius: 4px; padding: 0.1em 0.3em; }
pre code { background: none; padding: 0; }
blockquote { margin: 1em 0; padding: 0 1em; color: #59636e; border-left: 4px solid #d1d9e0; }
table { border-collapse: collapse; }
th, td { border: 1px solid #d1d9e0; padding: 6px 12px; }
hr { border: 0; border-top: 1px solid #d1d9e0; }
.properties { margin: 0 0 24px; padding: 12px 16px; border: 1px solid #d1d9e0; border-radius: 6px; background: #f6f8fa; }
.properties div { overflow-wrap: anywhere; }
.math-display { margin: 1em 0; text-align: center; overflow-x: auto; }
@media print { main { padding: 0; } }
`;

let markdownIt: MarkdownIt | null = null;

function markdown(): MarkdownIt {
  markdownIt ??= createMarkdownIt({ html: false, linkify: true, typographer: false });
  return markdownIt;
}

export function escapeHtml(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;").replace(/'/g, "&#39;");
}

// A style sheet cannot end the element it sits in.
function styleText(css: string): string {
  return css.replace(/<\/(style)/gi, "<\\/$1");
}

export function exportTitle(path: string): string {
  return noteTitleFromPath(fileName(path));
}

function renderMath(entry: Extract<Placeholder, { kind: "math" }>, katex: KatexRenderer | null): string {
  if (katex !== null) {
    try {
      const html = katex.renderToString(entry.tex, { ...KATEX_OPTIONS, displayMode: entry.display });
      return entry.display ? `<div class="math-display">${html}</div>` : html;
    } catch {
      // Shown as its source below.
    }
  }
  return entry.display ? `<div class="math-display">${escapeHtml(entry.source)}</div>` : escapeHtml(entry.source);
}

// Puts the formulas into markdown-it's output. Inside code a placeholder stands for its source as
// written. markdown-it escapes every "<" of the note, so the only code tags are its own.
function withMath(html: string, placeholders: readonly Placeholder[], katex: KatexRenderer | null): string {
  let inCode = 0;
  return html.replace(/<code\b[^>]*>|<\/code>|\u0011(\d+)\u0012/g, (match, n: string | undefined) => {
    if (n === undefined) {
      inCode += match.startsWith("</") ? -1 : 1;
      return match;
    }
    const entry = placeholders[Number(n)];
    if (!entry) return "";
    if (inCode > 0 || entry.kind !== "math") return escapeHtml(entry.source);
    return renderMath(entry, katex);
  });
}

export function hasMath(text: string): boolean {
  return prepareNote(text, { only: "math" }).placeholders.length > 0;
}

export function buildExportPage(input: ExportInput): string {
  const title = escapeHtml(exportTitle(input.path));
  const prepared = prepareNote(input.text, { only: "math" });
  const pairs = frontMatterPairs(input.text, prepared.frontMatter);
  const properties =
    pairs.length === 0
      ? ""
      : `<div class="properties">\n${pairs.map(([key, value]) => `<div><strong>${escapeHtml(key)}:</strong> ${escapeHtml(value)}</div>`).join("\n")}\n</div>\n`;
  const body = withMath(markdown().render(prepared.markdown), prepared.placeholders, input.katex);
  // Anything the placeholders did not account for must not reach the page.
  const cleanBody = body.replace(PLACEHOLDER, "");
  return [
    "<!doctype html>",
    '<html lang="ru">',
    "<head>",
    '<meta charset="utf-8">',
    '<meta name="viewport" content="width=device-width, initial-scale=1">',
    `<meta http-equiv="Content-Security-Policy" content="${PAGE_POLICY}">`,
    `<title>${title}</title>`,
    input.katexCss === "" ? "" : `<style>${styleText(input.katexCss)}</style>`,
    `<style>${PAGE_STYLE}</style>`,
    "</head>",
    "<body>",
    "<main>",
    `<h1>${title}</h1>`,
    properties + cleanBody,
    "</main>",
    "</body>",
    "</html>",
    "",
  ].join("\n");
}
