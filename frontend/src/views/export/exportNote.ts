// Exporting a note to HTML and printing it.
//
// exportNoteHtml({path, text}) builds the standalone page of the note (its open text, or its text
// read from disk) and saves it through the save dialog under the default name "<title>.html"; it
// answers true when the file was written and false when the user cancelled the dialog, and rejects
// with the failure's text otherwise. The workspace raises its "export is preparing" flag around it.
// printNote(element) prints the page through the web view's print function; the given element
// (the note's view) is all that the printout shows.

import katexStyleSheet from "katex/dist/katex.min.css?inline";
import { appApi } from "../../api/appApi";
import { loadKatex } from "../../editor/mathRender";
import { buildExportPage, exportTitle, hasMath } from "./exportPage";
import "./print.css";

export interface ExportDeps {
  // Saves the page; the default is the save dialog and `export_text_file`.
  save?(defaultName: string, content: string): Promise<boolean>;
  // Reads a font file of the application itself.
  fetchBytes?(url: string): Promise<ArrayBuffer>;
}

function base64(bytes: ArrayBuffer): string {
  const view = new Uint8Array(bytes);
  let binary = "";
  for (let i = 0; i < view.length; i += 0x8000) binary += String.fromCharCode(...view.subarray(i, i + 0x8000));
  return btoa(binary);
}

const FONT_SOURCE = /url\(\s*(["']?)([^"')]+)\1\s*\)\s*format\(\s*["']?([\w-]+)["']?\s*\)/g;

async function defaultFetch(url: string): Promise<ArrayBuffer> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url}: ${response.status}`);
  return response.arrayBuffer();
}

// KaTeX's style sheet with its fonts inside: each font keeps only its WOFF2 source, read from the
// application's own files and written as a data address, so the page needs nothing else. Without
// mathematics the fonts are left out altogether.
export async function selfContainedKatexCss(css: string, withFonts: boolean, fetchBytes = defaultFetch): Promise<string> {
  if (!withFonts) return css.replace(/@font-face\s*\{[^}]*\}/g, "");
  const sources = new Map<string, Promise<string>>();
  const inline = (address: string) => {
    if (/^data:/i.test(address)) return Promise.resolve(address);
    let entry = sources.get(address);
    if (!entry) {
      const absolute = new URL(address, document.baseURI).href;
      entry = fetchBytes(absolute).then((bytes) => `data:font/woff2;base64,${base64(bytes)}`);
      sources.set(address, entry);
    }
    return entry;
  };
  const faces = css.match(/@font-face\s*\{[^}]*\}/g) ?? [];
  const rewritten = await Promise.all(
    faces.map(async (face) => {
      const woff2 = [...face.matchAll(FONT_SOURCE)].find((match) => match[3].toLowerCase() === "woff2");
      if (!woff2) return "";
      const data = await inline(woff2[2]);
      return face.replace(/src\s*:[^;}]*/, `src:url(${data}) format("woff2")`);
    }),
  );
  let index = 0;
  return css.replace(/@font-face\s*\{[^}]*\}/g, () => rewritten[index++] ?? "");
}

export async function exportNoteHtml(note: { path: string; text: string }, deps: ExportDeps = {}): Promise<boolean> {
  const math = hasMath(note.text);
  const katex = math ? await loadKatex() : null;
  const katexCss = await selfContainedKatexCss(katexStyleSheet, math, deps.fetchBytes);
  const page = buildExportPage({ path: note.path, text: note.text, katex, katexCss });
  const save = deps.save ?? ((name: string, content: string) => appApi.exportHtmlFile(name, content));
  return save(exportTitle(note.path) + ".html", page);
}

export function printNote(element?: Element | null): void {
  if (!element) {
    window.print();
    return;
  }
  const root = document.documentElement;
  element.classList.add("lm-print-target");
  root.classList.add("lm-printing");
  const done = () => {
    element.classList.remove("lm-print-target");
    root.classList.remove("lm-printing");
  };
  window.addEventListener("afterprint", done, { once: true });
  window.print();
}
