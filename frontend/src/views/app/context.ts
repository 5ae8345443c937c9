import { createContext, useCallback, useContext, useSyncExternalStore } from "react";
import type { Controller } from "../../state/controller";
import type { ShownView } from "../../state/appView";

export const ControllerContext = createContext<Controller | null>(null);

export function useController(): Controller {
  const controller = useContext(ControllerContext);
  if (!controller) throw new Error("views need a controller");
  return controller;
}

// The window's snapshot without the open texts: a view re-renders when something else changes, and
// typing in a note or moving a card does not re-render views that do not show that text.
export function useView(): ShownView {
  const controller = useController();
  return useSyncExternalStore(controller.subscribe, controller.getShownSnapshot);
}

// One open text (undefined until it is loaded); the view re-renders when this text changes.
export function useOpenText(path: string): string | undefined {
  const texts = useController().openTexts;
  const subscribe = useCallback((listener: () => void) => texts.watch(path, listener), [texts, path]);
  return useSyncExternalStore(subscribe, () => texts.get(path));
}

// Every open text, for the few views that look at all of them (Today's scan, a base's rows); they
// re-render on every change of any text.
export function useOpenTexts(): ReadonlyMap<string, string> {
  const controller = useController();
  return useSyncExternalStore(controller.subscribe, () => controller.state.texts);
}
