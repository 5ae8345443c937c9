// Starter hints the user has dismissed stay dismissed in the web view's local storage.

export type HintName = "link" | "preview";

function hintKey(name: HintName): string {
  return `lumaret_hint_${name}_v1`;
}

export function isHintHidden(name: HintName): boolean {
  try {
    return window.localStorage.getItem(hintKey(name)) === "hidden";
  } catch {
    return false;
  }
}

export function hideHint(name: HintName): void {
  try {
    window.localStorage.setItem(hintKey(name), "hidden");
  } catch {
    // Without local storage the hint shows again next time; nothing else depends on it.
  }
}
