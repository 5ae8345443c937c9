// The generic action dialog of file operations (and of any other view that needs to ask before it
// acts). See actionDialog.ts for the request it shows.

import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { errorText } from "../../api/appApi";
import { Dialog } from "../common/Dialog";
import { canConfirm, type ActionDialogStore, type ActionRequest } from "../../state/actionDialog";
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
  const [value, setValue] = useState(request.initialValue ?? (request.choices ? (request.choices[0] ?? "") : ""));
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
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

  // Escape and a press beside the dialog close it, but never while its action runs.
  const cancel = () => {
    if (running) return;
    store.close();
  };

  const confirmText = running
    ? text(language, "pleaseWait")
    : request.danger
      ? dict(language, "delete")
      : (request.confirmLabel ?? dict(language, "ok"));
  const hasField = request.choices !== undefined || request.prompt !== undefined;

  return (
    <Dialog onClose={cancel} className="action-dialog">
      <h2>{request.title}</h2>
      {request.details && request.details.length > 0 && (
        <ul className="action-dialog-details">
          {request.details.map((detail) => (
            <li key={detail}>{detail}</li>
          ))}
        </ul>
      )}
      {request.choices && (
        <select
          data-autofocus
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
          data-autofocus
          type="text"
          placeholder={request.prompt}
          aria-label={request.prompt}
          value={value}
          disabled={running}
          onFocus={(e) => e.currentTarget.select()}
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
          type="button"
          data-autofocus={hasField ? undefined : true}
          className={request.danger ? "danger" : "primary"}
          disabled={!enabled}
          onClick={() => void confirm()}
        >
          {confirmText}
        </button>
      </div>
    </Dialog>
  );
}
