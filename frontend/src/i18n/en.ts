import type { ru } from "./ru";

export const en: Record<keyof typeof ru, string> = {
  openThroughApp: "Lumaret must be opened through the Lumaret application.",
  loading: "Loading…",
  version: "Version {version}",
};
