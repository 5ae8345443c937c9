// Path text of the page's own file dialogs. The host answers with absolute paths only, as native
// dialogs do; "~" stands for the user's home folder, as in a file chooser's location field.

// The absolute path a typed text names, or null when it names none.
export function absolutePath(text: string, home: string): string | null {
  const typed = text.trim();
  if (typed === "~") return home;
  if (typed.startsWith("~/")) return joinPath(home, typed.slice(2));
  return typed.startsWith("/") ? typed : null;
}

export function joinPath(folder: string, name: string): string {
  return folder.endsWith("/") ? folder + name : `${folder}/${name}`;
}

// The last part of a path: the file name of a save dialog's suggestion.
export function baseName(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  return trimmed.slice(trimmed.lastIndexOf("/") + 1);
}

// The folder a dialog opens in for its suggested path: the path's own folder when it is absolute,
// else none (the home folder).
export function startFolder(defaultPath: string | undefined, saving: boolean): string | null {
  if (!defaultPath || !defaultPath.startsWith("/")) return null;
  if (!saving) return defaultPath;
  const cut = defaultPath.lastIndexOf("/");
  return cut <= 0 ? "/" : defaultPath.slice(0, cut);
}
