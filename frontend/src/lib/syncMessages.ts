// What the interface makes of the synchronisation's messages: the phase labels of the progress
// feed, the advice for HTTP failures, the words for a lost connection, the Russian forms of the
// back-end's English sentences, and the blanking of secrets and addresses from any error text
// before it is shown or kept.
//
// Everything here is pure: the language is an argument, nothing is remembered.

import type { VaultSyncConfig } from "../api/types";

type Lang = string;
const ru = (language: Lang) => language !== "en";
const pick = (language: Lang, russian: string, english: string) => (ru(language) ? russian : english);

export const MAX_SYNC_MESSAGE_LENGTH = 2048;
export const SECRET_MASK = "•••";
export const URL_MASK = "[URL]";

const PHASES: Record<string, [string, string]> = {
  prepare: ["Сохранение правок", "Saving edits"],
  scan: ["Проверка хранилища", "Scanning vault"],
  list: ["Список файлов в облаке", "Listing remote files"],
  verify: ["Проверка шифрования", "Checking encryption"],
  files: ["Обработка файлов", "Processing files"],
  retry: ["Повтор чтения", "Retrying read"],
  journal: ["Журнал удалений", "Deletion log"],
  finish: ["Сохранение результата", "Saving results"],
  git: ["Синхронизация Git", "Syncing Git"],
  refresh: ["Обновление заметок", "Refreshing notes"],
};

export function phaseLabel(language: Lang, phase: string): string {
  const pair = Object.prototype.hasOwnProperty.call(PHASES, phase) ? PHASES[phase] : ["Синхронизация", "Syncing"];
  return pick(language, pair[0], pair[1]);
}

const HTTP_CODE = /HTTP (\d{3})(?!\d)/;
const NETWORK_WORDS = [
  "timed out",
  "timeout",
  "error sending request",
  "connection error",
  "connection reset",
  "connection closed",
  "connection refused",
  "network unreachable",
  "network is unreachable",
  "dns error",
  "unexpected eof",
  // The same failures in the words of this build's HTTP client (libcurl).
  "couldn't connect to server",
  "failed to connect to",
  "could not resolve host",
  "no route to host",
  "empty reply from server",
  "recv failure",
  "send failure",
];
const NOT_NETWORK_WORDS = ["could not save pending deletions", "certificate", "tls", "e2e"];

// A failure of the connection itself, as opposed to an answer of the server or a local problem: a
// message that names no HTTP status and no certificate, TLS or encryption trouble, and that speaks
// of a time-out, a refused, reset or closed connection, an unreachable network or a failed lookup.
export function isNetworkFailure(message: string): boolean {
  if (HTTP_CODE.test(message)) return false;
  const lower = message.toLowerCase();
  if (NOT_NETWORK_WORDS.some((word) => lower.includes(word))) return false;
  return NETWORK_WORDS.some((word) => lower.includes(word));
}

const HTTP_ADVICE: Record<string, [string, string]> = {
  "401": ["Проверьте логин и пароль приложения.", "Check your username and app password."],
  "403": ["Проверьте права на чтение и запись в удалённой папке.", "Check read and write permissions on the remote folder."],
  "404": ["Проверьте адрес WebDAV и путь к папке.", "Check the WebDAV URL and folder path."],
  "412": [
    "Файл изменился в облаке. Дождитесь окончания синхронизации на другом устройстве и повторите.",
    "The remote file changed. Wait for the other device to finish syncing, then retry.",
  ],
  "423": [
    "Сервер заблокировал файл. Дождитесь снятия блокировки и повторите.",
    "File locked on the server. Wait for it to unlock, then retry.",
  ],
  "429": ["Слишком много запросов. Повторите позже.", "Too many requests. Try again later."],
  "507": ["В облаке закончилось место. Освободите место и повторите.", "Cloud storage is full. Free up space and retry."],
};
const SERVER_ERROR: [string, string] = ["Ошибка сервера. Повторите позже.", "Server error. Try again later."];

export function httpAdvice(language: Lang, code: string): string | null {
  const pair = HTTP_ADVICE[code] ?? (code.startsWith("5") ? SERVER_ERROR : null);
  return pair ? pick(language, pair[0], pair[1]) : null;
}

const SKIPPED_ATTACHMENTS = /WebDAV skipped attachments: (\d+) over 64 MiB\./;
const TOMBSTONES_412 = "PUT .lumaret_tombstones.json returned HTTP 412";
const FILE_REQUEST = /^(?:PUT|GET|DELETE) (.+?) returned HTTP (\d{3})/;

// The number of attachments a WebDAV result skipped for their size, or null.
export function skippedAttachments(message: string): number | null {
  const match = SKIPPED_ATTACHMENTS.exec(message);
  return match ? Number(match[1]) : null;
}

// The check of the credentials' transport that every credential-carrying request makes first.
export const CREDENTIALS_TRANSPORT =
  "Credentials are sent only over https or to this computer. Use an https address.";

// Back-end sentences that have a Russian form of their own, matched whole or by their start.
const RUSSIAN_ONLY: Array<[(message: string) => boolean, (message: string) => string]> = [
  [
    (m) => m.includes("E2E decryption failed"),
    () => "Не удалось расшифровать файл. Проверьте пароль шифрования и целостность файла.",
  ],
  [
    (m) => m.includes("enter your E2E passphrase") || m.includes("enter the original passphrase"),
    () => "В облаке есть зашифрованные файлы. Включите сквозное шифрование и введите исходный пароль.",
  ],
  [(m) => m.startsWith("WebDAV sync complete ("), (m) => "Синхронизация WebDAV завершена" + m.slice("WebDAV sync complete".length)],
  [(m) => m.startsWith("Git sync complete ("), (m) => "Синхронизация Git завершена" + m.slice("Git sync complete".length)],
  [
    (m) => m.startsWith(TOMBSTONES_412),
    (m) =>
      "WebDAV отклонил обновление журнала удалений (HTTP 412)." +
      (m.includes("Could not save pending deletions:")
        ? " Не удалось сохранить очередь удалений. Проверьте локальное хранилище перед повторной синхронизацией."
        : " Дождитесь окончания синхронизации на других устройствах и повторите попытку.") +
      " Не удаляйте файл .lumaret_tombstones.json.",
  ],
  [(m) => m.includes(CREDENTIALS_TRANSPORT), () => "Учётные данные передаются только по https или на этот компьютер. Укажите адрес https."],
];

// A synchronisation message (a result's message, an error, the status bar's tooltip) in the
// interface's language.
export function translateSyncMessage(language: Lang, message: string): string {
  const skipped = skippedAttachments(message);
  if (skipped !== null) {
    return pick(
      language,
      `Пропущено вложений больше 64 МиБ — ${skipped}. Они не синхронизированы. Шифрование WebDAV к ним не применялось.`,
      `Attachments over 64 MiB skipped — ${skipped}. They were not synced or encrypted by WebDAV.`,
    );
  }
  const code = HTTP_CODE.exec(message)?.[1];
  if (code && !message.startsWith(TOMBSTONES_412)) {
    const advice = httpAdvice(language, code);
    if (advice !== null) {
      const request = FILE_REQUEST.exec(message);
      const file = request && request[2] === code ? `${request[1]} · ` : "";
      return `${file}HTTP ${code} · ${advice}`;
    }
  }
  if (isNetworkFailure(message)) {
    if (message.startsWith("PUT ") || message.startsWith("DELETE ")) {
      return pick(
        language,
        "Ответ сервера потерян. Изменение могло сохраниться в облаке. При следующей синхронизации Lumaret заново сверит версии файлов.",
        "The server reply was lost. The change may already be on the server. Lumaret will compare versions again on the next sync.",
      );
    }
    const lower = message.toLowerCase();
    if (lower.includes("timed out") || lower.includes("timeout")) {
      return pick(language, "Сервер не ответил вовремя. Проверьте подключение и повторите.", "The server timed out. Check your connection and retry.");
    }
    return pick(
      language,
      "Соединение прервано. Проверьте сеть и адрес сервера, затем повторите синхронизацию.",
      "Connection lost. Check your network and server URL, then sync again.",
    );
  }
  if (ru(language)) {
    for (const [matches, russian] of RUSSIAN_ONLY) if (matches(message)) return russian(message);
  }
  return message;
}

// The four answers of a conflict resolution that read better in Russian.
const RESOLUTION_RUSSIAN: Record<string, string> = {
  "One version has changed. Reopen the comparison before choosing.": "Одна из версий изменилась. Загрузите обе версии заново.",
  "Resolve the nested conflict on the copy first.": "Сначала решите конфликт самой копии. Найдите её имя в списке конфликтов.",
  "Vault sync is busy. Retry when it finishes.": "Дождитесь окончания синхронизации и повторите попытку.",
  "Unknown conflict": "Конфликт уже закрыт или удалён. Вернитесь к списку.",
};

export function translateResolutionError(language: Lang, message: string): string {
  return ru(language) ? (RESOLUTION_RUSSIAN[message] ?? message) : message;
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

// The forms in which a secret may appear in an error text: as typed, percent-encoded (in either
// case of the hex digits), and form-encoded with "+" for blanks.
function secretPattern(secret: string): RegExp {
  const encoded = encodeURIComponent(secret);
  const forms = new Set([escapeRegExp(secret)]);
  if (encoded !== secret) {
    const hex = escapeRegExp(encoded).replace(/%([0-9A-F]{2})/g, (_, h: string) => `%(?:${h}|${h.toLowerCase()})`);
    forms.add(hex);
    if (encoded.includes("%20")) forms.add(hex.replace(/%\(\?:20\|20\)/g, "\\+"));
  }
  return new RegExp([...forms].sort((x, y) => y.length - x.length).join("|"), "g");
}

const ADDRESS = /\b(?:https?|ssh):\/\/[^\s"'<>()]+/gi;

// An error text as it may be shown and kept: every occurrence of the WebDAV password, the git
// token and the E2E passphrase replaced by "•••", every http, https or ssh address by "[URL]", and
// cut to 2,048 characters. Only non-empty secrets are blanked: an empty one matches between every
// two characters and would bury the text in masks. Secrets go first, so that a secret inside an
// address cannot survive where the address pattern stops early.
export function blankSyncSecrets(text: string, config: Pick<VaultSyncConfig, "webdav_password" | "git_token" | "e2e_passphrase">): string {
  let out = text;
  for (const secret of [config.webdav_password, config.git_token, config.e2e_passphrase]) {
    if (secret) out = out.replace(secretPattern(secret), SECRET_MASK);
  }
  // Punctuation that ends a sentence after an address is not part of it.
  out = out.replace(ADDRESS, (address) => URL_MASK + (/[.,:;!?]+$/.exec(address)?.[0] ?? ""));
  if (out.length <= MAX_SYNC_MESSAGE_LENGTH) return out;
  let cut = out.slice(0, MAX_SYNC_MESSAGE_LENGTH);
  // A cut between the halves of a surrogate pair would leave half a character.
  if (/[\uD800-\uDBFF]$/.test(cut)) cut = cut.slice(0, -1);
  return cut;
}

// The WebDAV services the dialog offers by name; "custom" and "nextcloud" start with no address.
export const WEBDAV_PRESETS: Record<string, string> = {
  yandex: "https://webdav.yandex.ru",
  mailru: "https://webdav.cloud.mail.ru",
  nextcloud: "",
  custom: "",
};
export const NEXTCLOUD_EXAMPLE = "https://cloud.example.com/remote.php/dav/files/USER/";

// A WebDAV address the sync can use: http or https, parseable, without user name or password, and
// not the example address itself.
export function isValidWebdavUrl(url: string): boolean {
  let parsed: URL;
  try {
    parsed = new URL(url.trim());
  } catch {
    return false;
  }
  if (parsed.protocol !== "http:" && parsed.protocol !== "https:") return false;
  if (parsed.username !== "" || parsed.password !== "") return false;
  return url.trim() !== NEXTCLOUD_EXAMPLE;
}

// The origin of an address, or null when it does not parse.
export function originOf(url: string): string | null {
  try {
    const parsed = new URL(url.trim());
    return parsed.origin === "null" ? `${parsed.protocol}//${parsed.host}` : parsed.origin;
  } catch {
    return null;
  }
}

// A secret belongs to the server it was typed for: it stays only while the old and the new address
// both parse to the same origin.
export function keepsSecret(oldUrl: string, newUrl: string): boolean {
  const before = originOf(oldUrl);
  return before !== null && before === originOf(newUrl);
}

export interface DavSummary {
  uploaded: number;
  downloaded: number;
  deleted: number;
  skipped: string | null;
}

const DAV_SUMMARY = /^WebDAV: ↑(\d+) ↓(\d+) ✕(\d+)(?: • >64 MiB: (.+))?$/;

// A saved WebDAV history summary, read back into its counts; null for any other summary.
export function parseDavSummary(summary: string): DavSummary | null {
  const match = DAV_SUMMARY.exec(summary);
  if (!match) return null;
  return { uploaded: Number(match[1]), downloaded: Number(match[2]), deleted: Number(match[3]), skipped: match[4] ?? null };
}

export function countsLine(language: Lang, counts: { uploaded: number; downloaded: number; deleted: number }): string {
  return pick(
    language,
    `Отправлено ${counts.uploaded} · Получено ${counts.downloaded} · Удалено ${counts.deleted}`,
    `Uploaded ${counts.uploaded} · Downloaded ${counts.downloaded} · Deleted ${counts.deleted}`,
  );
}
