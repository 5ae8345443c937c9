// The script bridge that the application's window (or lumaret-serve) injects before the page's own
// scripts run. Its presence is what makes the interface run in native mode; without it the page can
// only tell the user to open Lumaret through its application.

export type Unlisten = () => void;

export interface ChannelRef {
  __lumaretChannel: string;
}

export interface LumaretHost {
  platform: "linux";
  // Rejects with the error value: a string for the application's own commands.
  invoke(cmd: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  // The returned value is passed as an argument; the back-end's messages go to `onMessage`.
  channel(onMessage: (message: unknown) => void): ChannelRef;
}

declare global {
  interface Window {
    lumaretHost?: LumaretHost;
  }
}

// Looked up at every call, so that a bridge that appears later (or a test that installs a fake one)
// is picked up without reloading the module.
export function currentHost(): LumaretHost | undefined {
  if (typeof window === "undefined") return undefined;
  const host = window.lumaretHost;
  return host && typeof host.invoke === "function" ? host : undefined;
}

export function isNativeMode(): boolean {
  return currentHost() !== undefined;
}

export const NO_HOST_MESSAGE = "Lumaret host is not available";
