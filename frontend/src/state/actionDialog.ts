// The request behind the generic action dialog: a question, what it concerns, an optional choice or
// text, and the action that runs when the user confirms. The dialog stays open while the action
// runs and when it fails (showing the failure), and closes when it succeeds.

export interface ActionRequest {
  title: string;
  details?: string[];
  // A choice list: the value must be one of these.
  choices?: string[];
  // A text field with this placeholder.
  prompt?: string;
  initialValue?: string;
  // The confirm button's label; `danger` shows it as the dictionary's "delete" in danger style.
  confirmLabel?: string;
  danger?: boolean;
  run: (value: string) => Promise<void> | void;
}

// The confirm button is usable only with a value it can act on.
export function canConfirm(request: ActionRequest, value: string, running: boolean): boolean {
  if (running) return false;
  if (request.prompt !== undefined && value.trim() === "") return false;
  if (request.choices !== undefined && !request.choices.includes(value)) return false;
  return true;
}

type Listener = () => void;

// One dialog at a time; a new request replaces one that is not running.
export class ActionDialogStore {
  private current: ActionRequest | null = null;
  private running = false;
  private readonly listeners = new Set<Listener>();

  get request(): ActionRequest | null {
    return this.current;
  }

  get busy(): boolean {
    return this.running;
  }

  open(request: ActionRequest): boolean {
    if (this.running) return false;
    this.current = request;
    this.emit();
    return true;
  }

  // Closing is refused while the action runs.
  close(): boolean {
    if (this.running) return false;
    if (this.current === null) return true;
    this.current = null;
    this.emit();
    return true;
  }

  setRunning(running: boolean): void {
    this.running = running;
    this.emit();
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private emit(): void {
    for (const listener of this.listeners) listener();
  }
}
