// The generic action dialog of file operations (and of any other view that needs to ask before it
// acts). See actionDialog.ts for the request it shows.

import { useEffect, useRef, useState, useSyncExternalStore, type KeyboardEvent } from "react";
import { errorText } from "../../api/appApi";
import { canConfirm, type ActionDialogStore, type ActionRequest } from "./actionDialog";
import { dict, text } from "./texts";

interface Props {
  store: ActionDialogStore;
  language: string;
}

export function ActionDialog({ store, language }: Props) {
  const request = useSyncExternalStore(
    (listener) => store.subscribe(listener),
    () => store.request,
  );
  if (request === null) return null;
  // A new request starts with a fresh form.
  return <ActionDialogBody key={requestKey(request)} store={store} request={request} language={language} />;
}

const keys = new WeakMap<ActionRequest, number>();
let nextKey = 0;
function requestKey(request: ActionRequest): number {
  let key = keys.get(request);
  if (key === undefined) {
    nextKey += 1;
    key = nextKey;
    keys.set(request, key);
  }
  return key;
}

function ActionDialogBody({ store, request, language }: Props & { request: ActionRequest }) {
  const [value, setValue] = useState(request.initialValue ?? (request.choices ? request.choices[0] ?? "" : ""));
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const inputRef = useRef<HTMLInputElement | HTMLSelectElement | null>(null);
  const confirmRef = useRef<HTMLButtonElement | null>(null);
  const dialogRef = useRef<HTMLDivElement | null>(null);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    const previous = document.activeElement as HTMLElement | null;
    const target = inputRef.current ?? confirmRef.current;
    target?.focus();
    if (inputRef.current instanceof HTMLInputElement) inputRef.current.select();
    return () => {
      alive.current = false;
      if (previous && document.contains(previous)) previous.focus();
    };
  }, []);

  const enabled = canConfirm(request, value, running);

  const confirm = async () => {
    if (!canConfirm(request, value, running)) return;
    setRunning(true);
    setError(null);
    store.setRunning(true);
    try {
      await request.run(request.prompt !== undefined ? value.trim() : value);
      store.setRunning(false);
      if (store.request === request) store.close();
    } catch (e) {
      store.setRunning(false);
      if (alive.current) {
        setError(errorText(e));
        setRunning(false);
      }
    }
  };

  const cancel = () => {
    if (running) return;
    store.close();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      cancel();
    } else if (event.key === "Tab") {
      // Keep the focus inside the dialog.
      const focusable = dialogRef.current?.querySelectorAll<HTMLElement>("input, select, button:not([disabled])");
      if (!focusable || focusable.length === 0) return;
      const first = focusable[0];
      const last = focusable[focusable.length - 1];
      if (event.shiftKey && document.activeElement === first) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && document.activeElement === last) {
        event.preventDefault();
        first.focus();
      }
    }
  };

  const confirmText = running
    ? text(language, "pleaseWait")
    : request.danger
      ? dict(language, "delete")
      : (request.confirmLabel ?? dict(language, "ok"));

  return (
    <div className="action-dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && cancel()}>
      <div
        ref={dialogRef}
        className="action-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="action-dialog-title"
        onKeyDown={onKeyDown}
      >
        <h2 id="action-dialog-title">{request.title}</h2>
        {request.details && request.details.length > 0 && (
          <ul className="action-dialog-details">
            {request.details.map((detail) => (
              <li key={detail}>{detail}</li>
            ))}
          </ul>
        )}
        {request.choices && (
          <select
            ref={(el) => {
              inputRef.current = el;
            }}
            aria-label={request.title}
            value={value}
            disabled={running}
            onChange={(e) => setValue(e.target.value)}
          >
            {request.choices.map((choice) => (
              <option key={choice} value={choice}>
                {choice}
              </option>
            ))}
          </select>
        )}
        {request.prompt !== undefined && (
          <input
            ref={(el) => {
              inputRef.current = el;
            }}
            type="text"
            placeholder={request.prompt}
            aria-label={request.prompt}
            value={value}
            disabled={running}
            onChange={(e) => setValue(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !e.nativeEvent.isComposing) {
                e.preventDefault();
                void confirm();
              }
            }}
          />
        )}
        {error !== null && (
          <p className="action-dialog-error" role="alert">
            {error}
          </p>
        )}
        <div className="action-dialog-buttons">
          <button type="button" onClick={cancel} disabled={running}>
            {dict(language, "cancel")}
          </button>
          <button
            ref={confirmRef}
            type="button"
            className={request.danger ? "danger" : "primary"}
            disabled={!enabled}
            onClick={() => void confirm()}
          >
            {confirmText}
          </button>
        </div>
      </div>
    </div>
  );
}
