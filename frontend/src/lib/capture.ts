// Where a quick capture goes: the inbox note or today's daily note.

import type { AppSettings } from "../api/types";
import { dailyPath, dateText } from "./daily";

export type CaptureMode = "inbox" | "daily";

export const DEFAULT_INBOX_NOTE = "Входящие.md";

// The daily target takes the local date, so a capture just after midnight goes to the new day.
export function captureTarget(
  mode: CaptureMode,
  settings: Pick<AppSettings, "inbox_note" | "daily_notes_folder">,
  now: Date,
): string {
  if (mode === "daily") return dailyPath(settings.daily_notes_folder ?? "", dateText(now));
  const inbox = (settings.inbox_note ?? "").trim();
  return inbox === "" ? DEFAULT_INBOX_NOTE : inbox;
}
