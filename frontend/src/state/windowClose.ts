// The window's close request is always intercepted by the shell: the page decides when the window
// really goes, after its own work is written. A second request while one is in progress is ignored,
// and a failure cancels the close so that nothing is lost.

export interface CloseFlowDeps {
  onCloseRequested(handler: () => void): Promise<() => void>;
  destroyWindow(): Promise<void>;
  // Work that must finish before the window goes (pending edits, the workspace); may be empty.
  // Resolving false cancels the close without an error (the user chose to keep the window).
  beforeClose?(): Promise<boolean | void>;
  // Returns true when the window must stay (an operation is still running); the caller shows why.
  mustStay?(): boolean;
  onError(error: unknown): void;
  // Called when a close ends without the window going (a failure), so that the caller can leave
  // its busy state.
  onCancelled?(): void;
}

export function installCloseFlow(deps: CloseFlowDeps): Promise<() => void> {
  let closing = false;
  return deps.onCloseRequested(() => {
    if (closing) return;
    if (deps.mustStay?.()) return;
    closing = true;
    void (async () => {
      try {
        if ((await deps.beforeClose?.()) === false) {
          closing = false;
          deps.onCancelled?.();
          return;
        }
        await deps.destroyWindow();
      } catch (error) {
        closing = false;
        deps.onCancelled?.();
        deps.onError(error);
      }
    })();
  });
}
