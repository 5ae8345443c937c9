// The window shell's dialogs ("plugin:dialog|…"). The desktop window answers them with native
// dialogs. lumaret-serve, which has no window of its own, answers a dialog it has no scripted answer
// for with a request that the page show the dialog itself: the page's own dialog (views/host-dialog)
// then asks the user, and the choice goes back to the host, which returns it as the call's answer.

import { currentHost, NO_HOST_MESSAGE } from "./host";

export type PageDialogKind = "open" | "save" | "message";

// The sub-folders and files of one folder, as lumaret-serve lists them for the page's dialogs.
export interface FolderListing {
  path: string;
  parent: string | null;
  home: string;
  folders: string[];
  files: string[];
  truncated: boolean;
}

// A dialog the host left to the page. `answer` hands the user's choice (a path, paths, null for a
// cancelled file dialog, true or false for a message) back to the host and resolves with what the
// call returns.
export interface PageDialogRequest {
  kind: PageDialogKind;
  options: Record<string, unknown>;
  answer(value: unknown): Promise<unknown>;
  listFolders(path: string | null): Promise<FolderListing>;
}

// Shows a dialog and resolves with the user's choice.
export type PageDialogPresenter = (request: PageDialogRequest) => Promise<unknown>;

let presenter: PageDialogPresenter | null = null;

// Installs the page's dialog; the returned function removes it again.
export function setPageDialogPresenter(next: PageDialogPresenter): () => void {
  presenter = next;
  return () => {
    if (presenter === next) presenter = null;
  };
}

const KINDS: readonly string[] = ["open", "save", "message"];

export function pageDialogOf(value: unknown): PageDialogRequest | null {
  if (!value || typeof value !== "object") return null;
  const request = (value as { __lumaretPageDialog?: unknown }).__lumaretPageDialog;
  if (!request || typeof request !== "object") return null;
  const candidate = request as Partial<PageDialogRequest>;
  if (typeof candidate.kind !== "string" || !KINDS.includes(candidate.kind)) return null;
  if (typeof candidate.answer !== "function" || typeof candidate.listFolders !== "function") return null;
  return candidate as PageDialogRequest;
}

// What closing the dialog without choosing answers, as the native dialogs do.
export function cancelledAnswer(kind: PageDialogKind): unknown {
  return kind === "message" ? false : null;
}

// Calls a dialog of the shell and returns its answer, showing the page's own dialog where the host
// asks for one. With no dialog installed, or one that fails, the dialog counts as cancelled, so
// that the host's call never waits for an answer that cannot come.
export async function invokeDialog(cmd: string, args: object): Promise<unknown> {
  const host = currentHost();
  if (!host) throw NO_HOST_MESSAGE;
  const reply = await host.invoke(cmd, args);
  const request = pageDialogOf(reply);
  if (!request) return reply;
  let choice = cancelledAnswer(request.kind);
  if (presenter) {
    try {
      choice = await presenter(request);
    } catch {
      choice = cancelledAnswer(request.kind);
    }
  }
  return request.answer(choice);
}
