import { createContext, useContext, useSyncExternalStore } from "react";
import type { AppView, Controller } from "../../state/controller";

export const ControllerContext = createContext<Controller | null>(null);

export function useController(): Controller {
  const controller = useContext(ControllerContext);
  if (!controller) throw new Error("views need a controller");
  return controller;
}

export function useView(): AppView {
  const controller = useController();
  return useSyncExternalStore(controller.subscribe, controller.getSnapshot);
}
