// Completion while typing: note names after "[[", known tags after "#", and the slash commands after
// "/" at the start of a line or after white space.

import {
  autocompletion,
  type Completion,
  type CompletionContext,
  type CompletionResult,
} from "@codemirror/autocomplete";
import { EditorSelection, type Extension } from "@codemirror/state";
import type { EditorView } from "@codemirror/view";
import type { EditorNote } from "../lib/links";
import { editorServices } from "./services";
import { editorText, type EditorTextKey } from "./texts";

export const COMPLETION_LIMIT = 30;

function folderOf(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash < 0 ? "" : path.slice(0, slash);
}

// Notes whose title or path contains the typed text, in index order.
export function matchingNotes(notes: readonly EditorNote[], typed: string): EditorNote[] {
  const query = typed.toLowerCase();
  const result: EditorNote[] = [];
  for (const note of notes) {
    if (note.title.toLowerCase().includes(query) || note.path.toLowerCase().includes(query)) {
      result.push(note);
      if (result.length === COMPLETION_LIMIT) break;
    }
  }
  return result;
}

export function matchingTags(tags: readonly string[], typed: string): string[] {
  const query = typed.toLowerCase();
  const result: string[] = [];
  for (const tag of tags) {
    if (tag.toLowerCase().includes(query)) {
      result.push(tag);
      if (result.length === COMPLETION_LIMIT) break;
    }
  }
  return result;
}

function insertNoteTitle(title: string) {
  return (view: EditorView, _completion: Completion, from: number, to: number) => {
    const closed = view.state.sliceDoc(to, to + 2) === "]]";
    const insert = closed ? title : title + "]]";
    view.dispatch({
      changes: { from, to, insert },
      selection: EditorSelection.cursor(from + insert.length + (closed ? 2 : 0)),
      userEvent: "input.complete",
    });
  };
}

function wikiCompletions(context: CompletionContext): CompletionResult | null {
  const match = context.matchBefore(/\[\[[^[\]|#\n]*$/);
  if (!match) return null;
  const services = context.state.facet(editorServices)?.current;
  if (!services) return null;
  const typed = match.text.slice(2);
  const options = matchingNotes(services.linkIndex.notes, typed).map(
    (note): Completion => ({
      label: note.title,
      detail: folderOf(note.path),
      type: "text",
      apply: insertNoteTitle(note.title),
    }),
  );
  return { from: match.from + 2, options, filter: false };
}

function tagCompletions(context: CompletionContext): CompletionResult | null {
  const match = context.matchBefore(/(?:^|\s)#[\p{L}\p{N}_/-]*$/u);
  if (!match) return null;
  const services = context.state.facet(editorServices)?.current;
  if (!services) return null;
  const hash = match.text.indexOf("#");
  const typed = match.text.slice(hash + 1);
  const options = matchingTags(services.knownTags, typed).map((tag): Completion => ({ label: "#" + tag, type: "keyword" }));
  if (options.length === 0) return null;
  return { from: match.from + hash, options, filter: false };
}

function pad(n: number): string {
  return String(n).padStart(2, "0");
}

export interface SlashCommand {
  label: string;
  detail: EditorTextKey | null;
  text(language: string, now: Date): string;
}

function phrase(language: string, key: EditorTextKey): string {
  return editorText(language, key);
}

export const SLASH_COMMANDS: readonly SlashCommand[] = [
  { label: "/h1", detail: "slashH1", text: () => "# " },
  { label: "/h2", detail: "slashH2", text: () => "## " },
  { label: "/h3", detail: "slashH3", text: () => "### " },
  { label: "/todo", detail: "slashTodo", text: () => "- [ ] " },
  {
    label: "/table",
    detail: "slashTable",
    text: (l) => {
      const column = phrase(l, "tableSampleColumn");
      const value = phrase(l, "tableSampleValue");
      return `| ${column} 1 | ${column} 2 |\n| --- | --- |\n| ${value} 1 | ${value} 2 |\n`;
    },
  },
  { label: "/code", detail: "slashCode", text: () => "```typescript\n\n```\n" },
  { label: "/math", detail: "slashMath", text: () => "$$\nE = mc^2\n$$\n" },
  {
    label: "/callout",
    detail: "slashCallout",
    text: (l) => `> [!note] ${phrase(l, "calloutSampleTitle")}\n> ${phrase(l, "calloutSampleBody")}\n`,
  },
  {
    label: "/mermaid",
    detail: "slashMermaid",
    text: (l) => `\`\`\`mermaid\ngraph TD\n  A[${phrase(l, "mermaidSampleStart")}] --> B[${phrase(l, "mermaidSampleFinish")}]\n\`\`\`\n`,
  },
  { label: "/hr", detail: "slashHr", text: () => "\n---\n\n" },
  { label: "/embed", detail: "slashEmbed", text: () => "![[" },
  { label: "/date", detail: null, text: (_l, now) => `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}` },
  { label: "/time", detail: null, text: (_l, now) => `${pad(now.getHours())}:${pad(now.getMinutes())}` },
];

export function matchingSlashCommands(typed: string): SlashCommand[] {
  const query = typed.toLowerCase();
  return SLASH_COMMANDS.filter((command) => command.label.includes(query));
}

function slashCompletions(context: CompletionContext): CompletionResult | null {
  const match = context.matchBefore(/(?:^|\s)\/[\w]*$/);
  if (!match) return null;
  const language = context.state.facet(editorServices)?.current.language ?? "ru";
  const slash = match.text.indexOf("/");
  const typed = match.text.slice(slash);
  const now = new Date();
  const options = matchingSlashCommands(typed).map(
    (command): Completion => {
      const text = command.text(language, now);
      return {
        label: command.label,
        detail: command.detail ? editorText(language, command.detail) : text,
        type: "function",
        apply: (view, _completion, from, to) => {
          // In a code block the cursor goes to its empty line, in the others after the inserted text.
          const inside = command.label === "/code" ? text.indexOf("\n") + 1 : text.length;
          view.dispatch({
            changes: { from, to, insert: text },
            selection: EditorSelection.cursor(from + inside),
            userEvent: "input.complete",
          });
        },
      };
    },
  );
  if (options.length === 0) return null;
  return { from: match.from + slash, options, filter: false };
}

export function noteCompletion(): Extension {
  return autocompletion({
    override: [wikiCompletions, tagCompletions, slashCompletions],
    activateOnTyping: true,
    icons: false,
  });
}
