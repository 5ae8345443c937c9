import { useEffect, useRef, useState } from "react";
import { cancelledAnswer, type FolderListing, type PageDialogRequest } from "../../api/hostDialog";
import { errorText } from "../../api/appApi";
import { pick } from "../../i18n";
import { Dialog } from "../common/Dialog";
import { absolutePath, baseName, joinPath, startFolder } from "./paths";
import "./hostDialog.css";

interface Props {
  request: PageDialogRequest;
  language: string;
  onDone: (answer: unknown) => void;
}

function textOption(options: Record<string, unknown>, key: string): string | undefined {
  const value = options[key];
  return typeof value === "string" && value !== "" ? value : undefined;
}

// The dialog the page shows when its host has no native one: a message with its buttons, or a
// path field with the folders of the chosen place, one level at a time.
export function HostDialog({ request, language, onDone }: Props) {
  if (request.kind === "message") return <MessageDialog request={request} language={language} onDone={onDone} />;
  return <PathDialog request={request} language={language} onDone={onDone} />;
}

function MessageDialog({ request, language, onDone }: Props) {
  const { options } = request;
  const cancelLabel = textOption(options, "cancelLabel");
  return (
    <Dialog onClose={() => onDone(false)} className="host-dialog" closeOnBackdrop={false}>
      <h2>{textOption(options, "title") ?? "Lumaret"}</h2>
      <p className="host-dialog-message">{textOption(options, "message") ?? ""}</p>
      <div className="host-dialog-buttons">
        {cancelLabel !== undefined && (
          <button type="button" onClick={() => onDone(false)}>
            {cancelLabel}
          </button>
        )}
        <button type="button" className="primary" data-autofocus onClick={() => onDone(true)}>
          {textOption(options, "okLabel") ?? pick(language, "ОК", "OK")}
        </button>
      </div>
    </Dialog>
  );
}

function PathDialog({ request, language, onDone }: Props) {
  const { options } = request;
  const saving = request.kind === "save";
  const folders = saving || options.directory === true;
  const multiple = !saving && options.multiple === true;
  const defaultPath = textOption(options, "defaultPath");
  const [listing, setListing] = useState<FolderListing | null>(null);
  const [field, setField] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  // The chosen file that already exists, while the user decides whether to replace it.
  const [replacing, setReplacing] = useState<string | null>(null);
  const home = useRef("");
  // Whether the user has typed in the field: the first place may be listed after they started,
  // and what they typed must not be replaced by it.
  const typed = useRef(false);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);

  // Lists a place; the field follows it (a save dialog keeps its file name in the new folder),
  // except for the first place once the user has typed.
  const show = async (path: string | null, follow: "always" | "unless-typed" = "always"): Promise<boolean> => {
    setLoading(true);
    try {
      const next = await request.listFolders(path);
      if (!alive.current) return false;
      home.current = next.home;
      setListing(next);
      setError(null);
      if (follow === "always" || !typed.current) {
        setField((current) => {
          if (saving) return joinPath(next.path, baseName(current) || baseName(defaultPath ?? ""));
          return folders ? next.path : joinPath(next.path, "");
        });
      }
      return true;
    } catch (e) {
      if (alive.current) setError(`${pick(language, "Не удалось открыть папку", "Could not open the folder")}: ${errorText(e)}`);
      return false;
    } finally {
      if (alive.current) setLoading(false);
    }
  };

  useEffect(() => {
    const start = startFolder(defaultPath, saving);
    if (saving) setField(defaultPath ?? "");
    void show(start, "unless-typed").then((shown) => {
      if (!shown && start !== null) void show(null, "unless-typed");
    });
    // The dialog lists its first place once, when it opens.
  }, []);

  // Whether a file of that name exists; a folder that cannot be listed holds none the user could lose.
  const fileExists = async (path: string): Promise<boolean> => {
    const cut = path.lastIndexOf("/");
    try {
      const place = await request.listFolders(cut <= 0 ? "/" : path.slice(0, cut));
      return place.files.includes(baseName(path));
    } catch {
      return false;
    }
  };

  const choose = async () => {
    const path = absolutePath(field, home.current);
    if (path === null || path === "") {
      setError(
        pick(
          language,
          "Укажите полный путь: он начинается с «/» или «~».",
          "Enter a full path starting with “/” or “~”.",
        ),
      );
      return;
    }
    // As a native save dialog does, replacing a file takes a second word from the user.
    if (saving && (await fileExists(path))) {
      if (alive.current) setReplacing(path);
      return;
    }
    onDone(multiple ? [path] : path);
  };

  const title =
    textOption(options, "title") ??
    (saving
      ? pick(language, "Сохранить как", "Save as")
      : folders
        ? pick(language, "Выберите папку", "Choose a folder")
        : pick(language, "Выберите файл", "Choose a file"));
  const fieldLabel = saving
    ? pick(language, "Путь к файлу", "File path")
    : folders
      ? pick(language, "Путь к папке", "Folder path")
      : pick(language, "Путь к файлу", "File path");
  const confirmLabel = saving
    ? pick(language, "Сохранить", "Save")
    : folders
      ? pick(language, "Выбрать", "Choose")
      : pick(language, "Открыть", "Open");

  return (
    <Dialog onClose={() => onDone(cancelledAnswer(request.kind))} className="host-dialog" closeOnBackdrop={false}>
      <h2>{title}</h2>
      <label className="host-dialog-field">
        <span>{fieldLabel}</span>
        <input
          data-autofocus
          type="text"
          spellCheck={false}
          autoComplete="off"
          value={field}
          onChange={(e) => {
            typed.current = true;
            setField(e.target.value);
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.nativeEvent.isComposing) {
              e.preventDefault();
              void choose();
            }
          }}
        />
      </label>
      {listing && (
        <section className="host-dialog-place" aria-busy={loading}>
          <div className="host-dialog-place-bar">
            <button type="button" disabled={listing.parent === null} onClick={() => void show(listing.parent)}>
              {pick(language, "Вверх", "Up")}
            </button>
            <button type="button" onClick={() => void show(null)}>
              {pick(language, "Домой", "Home")}
            </button>
            <button
              type="button"
              onClick={() => {
                const typed = absolutePath(field, home.current);
                if (typed !== null) void show(saving ? startFolder(typed, true) : typed);
              }}
            >
              {pick(language, "Показать папку из поля", "Show the folder in the field")}
            </button>
          </div>
          <code className="host-dialog-current">{listing.path}</code>
          <ul className="host-dialog-folders" aria-label={pick(language, "Папки", "Folders")}>
            {listing.folders.map((name) => (
              <li key={name}>
                <button type="button" onClick={() => void show(joinPath(listing.path, name))}>
                  {name}
                </button>
              </li>
            ))}
          </ul>
          {listing.folders.length === 0 && (
            <p className="muted">{pick(language, "Вложенных папок нет.", "No folders here.")}</p>
          )}
          {listing.truncated && (
            <p className="muted">
              {pick(
                language,
                `Показаны первые ${listing.folders.length} папок.`,
                `Only the first ${listing.folders.length} folders are shown.`,
              )}
            </p>
          )}
        </section>
      )}
      {error !== null && (
        <p className="host-dialog-error" role="alert">
          {error}
        </p>
      )}
      {replacing !== null ? (
        <div className="host-dialog-replace">
          <p role="alert">
            {pick(
              language,
              `Файл «${baseName(replacing)}» уже существует. Заменить его?`,
              `“${baseName(replacing)}” already exists. Replace it?`,
            )}
          </p>
          <div className="host-dialog-buttons">
            <button type="button" data-autofocus onClick={() => setReplacing(null)}>
              {pick(language, "Не заменять", "Keep it")}
            </button>
            <button type="button" className="danger" onClick={() => onDone(replacing)}>
              {pick(language, "Заменить", "Replace")}
            </button>
          </div>
        </div>
      ) : (
        <div className="host-dialog-buttons">
          <button type="button" onClick={() => onDone(cancelledAnswer(request.kind))}>
            {pick(language, "Отмена", "Cancel")}
          </button>
          <button type="button" className="primary" disabled={field.trim() === ""} onClick={() => void choose()}>
            {confirmLabel}
          </button>
        </div>
      )}
    </Dialog>
  );
}
