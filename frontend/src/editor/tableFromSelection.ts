// Turning selected delimited text into a Markdown table. Tab-separated text is what a spreadsheet puts
// on the clipboard; ";" and "," are accepted with the usual double-quote rules of such files.

import { EditorSelection } from "@codemirror/state";
import type { EditorView } from "@codemirror/view";
import { editorServices } from "./services";
import { editorText } from "./texts";

export const TABLE_MAX_CHARS = 512_000;
export const TABLE_MAX_ROWS = 2000;
export const TABLE_MAX_COLUMNS = 64;

export interface TableResult {
  // The table's lines, joined with LF.
  table: string;
  // Offset within `table` of the first cell of the first data row.
  cursor: number;
}

type Separator = "\t" | ";" | ",";

function chooseSeparator(text: string, rows: string[]): Separator {
  if (text.includes("\t") || rows.length < 2) return "\t";
  if (rows.every((row) => row.includes(";"))) return ";";
  if (rows.every((row) => row.includes(","))) return ",";
  return "\t";
}

// Cells of one row; null when a quote is left open.
function splitQuoted(row: string, separator: string): string[] | null {
  const cells: string[] = [];
  let cell = "";
  let quoted = false;
  for (let i = 0; i < row.length; i++) {
    const ch = row[i];
    if (quoted) {
      if (ch === '"') {
        if (row[i + 1] === '"') {
          cell += '"';
          i++;
        } else {
          quoted = false;
        }
      } else {
        cell += ch;
      }
    } else if (ch === '"') {
      quoted = true;
    } else if (ch === separator) {
      cells.push(cell);
      cell = "";
    } else {
      cell += ch;
    }
  }
  if (quoted) return null;
  cells.push(cell);
  return cells;
}

function escapeCell(cell: string): string {
  return cell.trim().replace(/\\/g, "\\\\").replace(/\|/g, "\\|");
}

function formatRow(cells: readonly string[]): string {
  return "| " + cells.join(" | ") + " |";
}

// The table for the selected text, or null when the selection cannot become one.
export function tableFromText(text: string, language: string): TableResult | null {
  if (text.length > TABLE_MAX_CHARS) return null;
  const rows = text.replace(/\r\n?/g, "\n").split("\n");
  // A selection that ends with its line break has no further row.
  while (rows.length > 1 && rows[rows.length - 1].trim() === "") rows.pop();
  if (rows.length === 0 || (rows.length === 1 && rows[0].trim() === "")) return null;
  if (rows.length > TABLE_MAX_ROWS) return null;
  const separator = chooseSeparator(text, rows);
  const grid: string[][] = [];
  for (const row of rows) {
    const cells = separator === "\t" ? row.split("\t") : splitQuoted(row, separator);
    if (cells === null) return null;
    grid.push(cells.map(escapeCell));
  }
  const columns = grid[0].length;
  if (columns > TABLE_MAX_COLUMNS || grid.some((cells) => cells.length !== columns)) return null;

  let header: string[];
  let body: string[][];
  if (grid.length > 1 && columns > 1) {
    header = grid[0];
    body = grid.slice(1);
  } else {
    const width = Math.max(2, columns);
    const word = editorText(language, "tableColumn");
    header = Array.from({ length: width }, (_, i) => `${word} ${i + 1}`);
    body = grid.map((cells) => (cells.length < width ? [...cells, ...Array<string>(width - cells.length).fill("")] : cells));
  }
  const lines = [formatRow(header), formatRow(header.map(() => "---")), ...body.map(formatRow)];
  const cursor = lines[0].length + 1 + lines[1].length + 1 + 2;
  return { table: lines.join("\n"), cursor };
}

// Ctrl+Alt+T and the table button: the selection becomes a table on lines of its own, with the cursor
// in the first data cell; a selection that is no table says why.
export function insertTableFromSelection(view: EditorView): boolean {
  const services = view.state.facet(editorServices)?.current;
  const language = services?.language ?? "ru";
  const range = view.state.selection.main;
  const doc = view.state.doc;
  const result = tableFromText(doc.sliceString(range.from, range.to), language);
  if (result === null) {
    services?.notice(editorText(language, "tableInvalid"), "error");
    return true;
  }
  const before = range.from > doc.lineAt(range.from).from ? "\n" : "";
  const after = range.to < doc.lineAt(range.to).to ? "\n" : "";
  view.dispatch({
    changes: { from: range.from, to: range.to, insert: before + result.table + after },
    selection: EditorSelection.cursor(range.from + before.length + result.cursor),
    scrollIntoView: true,
    userEvent: "input.table",
  });
  view.focus();
  return true;
}
