// The editor's look. Colours come from the page's style variables where it sets them, so the editor
// follows the light and dark themes and the accent colour of the settings.

import { HighlightStyle, syntaxHighlighting } from "@codemirror/language";
import { tags } from "@lezer/highlight";
import { EditorView } from "@codemirror/view";
import type { Extension } from "@codemirror/state";

const baseTheme = EditorView.theme({
  "&": {
    height: "100%",
    fontSize: "var(--editor-font-size, 16px)",
    color: "var(--lm-text, #e6e6ef)",
    backgroundColor: "transparent",
  },
  "&.cm-focused": { outline: "none" },
  ".cm-scroller": { fontFamily: "inherit", lineHeight: "1.6" },
  ".cm-content": { padding: "16px 0 40vh", caretColor: "var(--accent, #8b5cf6)" },
  ".cm-line": { padding: "0 24px" },
  ".cm-gutters": { backgroundColor: "transparent", border: "none", color: "var(--lm-muted, #8a8aa0)" },
  ".cm-placeholder": { color: "var(--lm-muted, #8a8aa0)" },
  ".cm-cursor": { borderLeftColor: "var(--accent, #8b5cf6)" },
  "&.cm-focused .cm-selectionBackground, .cm-selectionBackground, ::selection": {
    backgroundColor: "var(--accent-soft, rgba(139, 92, 246, 0.28)) !important",
  },
  ".cm-lm-heading": { fontWeight: "650" },
  ".cm-lm-h1": { fontSize: "1.75em" },
  ".cm-lm-h2": { fontSize: "1.45em" },
  ".cm-lm-h3": { fontSize: "1.25em" },
  ".cm-lm-h4": { fontSize: "1.1em" },
  ".cm-lm-quote": {
    borderLeft: "3px solid var(--lm-border, #3a3a48)",
    paddingLeft: "calc(24px - 3px)",
    color: "var(--lm-muted, #b4b4c6)",
  },
  ".cm-lm-strong": { fontWeight: "700" },
  ".cm-lm-em": { fontStyle: "italic" },
  ".cm-lm-strike": { textDecoration: "line-through" },
  ".cm-lm-highlight": { backgroundColor: "rgba(250, 204, 21, 0.35)", borderRadius: "2px" },
  ".cm-lm-code": {
    fontFamily: "ui-monospace, 'JetBrains Mono', monospace",
    fontSize: "0.9em",
    backgroundColor: "var(--lm-code-bg, rgba(127, 127, 160, 0.16))",
    borderRadius: "3px",
  },
  ".cm-lm-codeblock": {
    fontFamily: "ui-monospace, 'JetBrains Mono', monospace",
    fontSize: "0.9em",
    backgroundColor: "var(--lm-code-bg, rgba(127, 127, 160, 0.12))",
  },
  ".cm-lm-codecopy": {
    display: "inline-flex",
    gap: "8px",
    alignItems: "center",
    fontSize: "0.8em",
    color: "var(--lm-muted, #8a8aa0)",
  },
  ".cm-lm-codecopy-button": {
    font: "inherit",
    cursor: "pointer",
    background: "transparent",
    color: "inherit",
    border: "1px solid var(--lm-border, #3a3a48)",
    borderRadius: "4px",
    padding: "0 6px",
  },
  ".cm-lm-wikilink": { color: "var(--accent-text, #8b5cf6)", cursor: "pointer" },
  ".cm-lm-unresolved": { opacity: "0.65", textDecoration: "underline dotted" },
  ".cm-lm-attachment, .cm-lm-url": { color: "var(--accent-text, #8b5cf6)", textDecoration: "underline" },
  ".cm-lm-tag": {
    color: "var(--accent-text, #8b5cf6)",
    backgroundColor: "var(--accent-soft, rgba(139, 92, 246, 0.16))",
    borderRadius: "4px",
    padding: "0 2px",
  },
  ".cm-lm-taskbox": { margin: "0 6px 0 0", verticalAlign: "middle", cursor: "pointer" },
  ".cm-lm-task-done": { textDecoration: "line-through", opacity: "0.7" },
  ".cm-lm-rule": {
    display: "inline-block",
    width: "100%",
    verticalAlign: "middle",
    borderTop: "1px solid var(--lm-border, #3a3a48)",
  },
  ".cm-lm-frontmatter, .cm-lm-math-source": {
    fontFamily: "ui-monospace, monospace",
    fontSize: "0.9em",
    color: "var(--lm-muted, #b4b4c6)",
  },
  ".cm-lm-image img": { maxWidth: "100%", maxHeight: "480px", display: "block", margin: "4px 0" },
  ".cm-lm-image-failed, .cm-lm-embed-missing": { color: "var(--lm-muted, #8a8aa0)" },
  ".cm-lm-embed": {
    display: "block",
    border: "1px solid var(--lm-border, #3a3a48)",
    borderRadius: "6px",
    padding: "6px 10px",
    margin: "4px 0",
  },
  ".cm-lm-embed-header": {
    display: "block",
    font: "inherit",
    fontWeight: "600",
    background: "none",
    border: "none",
    padding: "0",
    color: "var(--accent-text, #8b5cf6)",
    cursor: "pointer",
  },
  ".cm-lm-embed-body": { display: "block", whiteSpace: "pre-wrap" },
  ".cm-lm-callout": {
    borderLeft: "4px solid var(--lm-callout-colour)",
    backgroundColor: "color-mix(in srgb, var(--lm-callout-colour) 12%, transparent)",
    borderRadius: "4px",
    padding: "8px 12px",
    margin: "4px 24px",
  },
  ".cm-lm-callout-title": { fontWeight: "650", color: "var(--lm-callout-colour)" },
  ".cm-lm-callout-body": { whiteSpace: "pre-wrap" },
  ".cm-lm-math-display": { textAlign: "center", padding: "4px 24px" },
  ".cm-lm-math-error, .cm-lm-mermaid-error": {
    fontFamily: "ui-monospace, monospace",
    color: "var(--error, #f87171)",
    whiteSpace: "pre-wrap",
  },
  ".cm-lm-mermaid": { padding: "8px 24px", overflowX: "auto", textAlign: "center" },
  ".cm-lm-mermaid svg": { maxWidth: "100%", height: "auto" },
});

const highlight = HighlightStyle.define([
  { tag: tags.heading, fontWeight: "650" },
  { tag: tags.strong, fontWeight: "700" },
  { tag: tags.emphasis, fontStyle: "italic" },
  { tag: tags.strikethrough, textDecoration: "line-through" },
  { tag: [tags.link, tags.url], color: "var(--accent-text, #8b5cf6)" },
  { tag: [tags.processingInstruction, tags.meta, tags.contentSeparator], color: "var(--lm-muted, #8a8aa0)" },
  { tag: tags.monospace, fontFamily: "ui-monospace, monospace" },
  { tag: tags.keyword, color: "var(--code-keyword, #c678dd)" },
  { tag: [tags.string, tags.special(tags.string)], color: "var(--code-string, #98c379)" },
  { tag: [tags.number, tags.bool, tags.null, tags.atom], color: "var(--code-number, #d19a66)" },
  { tag: tags.comment, color: "var(--code-comment, #7f848e)", fontStyle: "italic" },
  { tag: [tags.function(tags.variableName), tags.function(tags.propertyName)], color: "var(--code-function, #61afef)" },
  { tag: [tags.typeName, tags.className], color: "var(--code-type, #e5c07b)" },
  { tag: tags.propertyName, color: "var(--code-property, #e06c75)" },
  { tag: tags.operator, color: "var(--code-operator, #56b6c2)" },
]);

export function editorTheme(): Extension {
  return [baseTheme, syntaxHighlighting(highlight)];
}
