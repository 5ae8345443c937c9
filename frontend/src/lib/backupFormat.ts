// How a backup is described in the list: its size in bytes, kilobytes or megabytes with at most one
// decimal, and its creation time as a long date with seconds, both in the interface language's
// conventions. Any language other than English reads as Russian, as the dictionary does.

function locale(language: string): string {
  return language === "en" ? "en-GB" : "ru-RU";
}

export function formatBackupSize(bytes: number, language: string): string {
  const english = language === "en";
  const number = new Intl.NumberFormat(locale(language), { maximumFractionDigits: 1 });
  if (bytes < 1024) return `${number.format(bytes)} ${english ? "B" : "Б"}`;
  if (bytes < 1024 * 1024) return `${number.format(bytes / 1024)} ${english ? "KB" : "КБ"}`;
  return `${number.format(bytes / (1024 * 1024))} ${english ? "MB" : "МБ"}`;
}

export function formatBackupTime(ms: number, language: string): string {
  return new Date(ms).toLocaleString(locale(language), { dateStyle: "long", timeStyle: "medium" });
}
