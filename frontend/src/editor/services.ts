// What the editor's extensions need from the page around them. The component keeps one object per
// editor and updates its fields on every render, so that widgets and handlers always call the current
// callbacks without the editor being reconfigured.

import { Facet } from "@codemirror/state";
import type { EditorNote } from "../lib/links";

// The resolution map the editor reads: the workspace's map of the index snapshot, or one built here.
export interface LinkLookup {
  readonly notes: readonly EditorNote[];
  resolve(target: string): EditorNote | null;
}

export type NoticeTone = "error" | "info" | "warning" | "success";

export type LinkKind = "wiki" | "embed" | "attachment" | "url";

export interface OpenLinkOptions {
  kind: LinkKind;
  heading: string | null;
  // The link was followed with Ctrl (or Meta) held.
  ctrlKey: boolean;
  shiftKey: boolean;
}

export interface LinkHover {
  target: string;
  heading: string | null;
  // The link's box in window coordinates, for placing the preview card.
  rect: { left: number; top: number; right: number; bottom: number };
  ctrlKey: boolean;
}

export interface EditorServices {
  language: string;
  theme: "dark" | "light";
  vaultPath: string;
  notePath: string;
  live: boolean;
  linkIndex: LinkLookup;
  knownTags: readonly string[];
  readAsset(refPath: string): Promise<string>;
  readNote(path: string): Promise<string>;
  saveAttachment(fileName: string, base64: string): Promise<string>;
  attachmentsSaved(): void;
  openLink(target: string, options: OpenLinkOptions): void;
  openTag(tag: string): void;
  notice(message: string, tone: NoticeTone): void;
  hoverLink(hover: LinkHover): void;
  hoverEnd(): void;
}

export interface ServicesRef {
  current: EditorServices;
}

export const editorServices = Facet.define<ServicesRef, ServicesRef | null>({
  combine: (values) => (values.length ? values[values.length - 1] : null),
});
