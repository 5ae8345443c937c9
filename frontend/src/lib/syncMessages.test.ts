import { describe, expect, it } from "vitest";
import {
  blankSyncSecrets,
  isNetworkFailure,
  isValidWebdavUrl,
  keepsSecret,
  parseDavSummary,
  phaseLabel,
  translateResolutionError,
  translateSyncMessage,
} from "./syncMessages";

describe("network failures", () => {
  it.each([
    ["error sending request for url", true],
    ["operation timed out", true],
    ["Connection refused (os error 111)", true],
    ["Network is unreachable", true],
    ["DNS error: failed to lookup address", true],
    ["unexpected EOF while reading", true],
    ["HTTP 503 Service Unavailable: upstream timed out", false],
    ["certificate verify failed: connection reset", false],
    ["TLS handshake timed out", false],
    ["E2E key check timed out", false],
    ["Could not save pending deletions: timed out", false],
    ["Vault sync is busy. Retry when it finishes.", false],
    // libcurl's words for the same failures.
    ["MKCOL failed: Failed to connect to 127.0.0.1 port 44915 after 0 ms: Couldn't connect to server", true],
    ["Could not resolve host: dav.example", true],
    ["Recv failure: Connection reset by peer", true],
    ["Empty reply from server", true],
    ["Operation timed out after 30000 milliseconds with 0 bytes received", true],
    ["SSL certificate problem: unable to get local issuer certificate", false],
  ])("%j → %s", (message, expected) => {
    expect(isNetworkFailure(message)).toBe(expected);
  });
});

describe("translation of sync messages", () => {
  it.each([
    ["ru", "PROPFIND /dav/ returned HTTP 401", "HTTP 401 · Проверьте логин и пароль приложения."],
    ["en", "PROPFIND /dav/ returned HTTP 401", "HTTP 401 · Check your username and app password."],
    ["en", "GET notes/a.md returned HTTP 403", "notes/a.md · HTTP 403 · Check read and write permissions on the remote folder."],
    ["ru", "DELETE b.md returned HTTP 404", "b.md · HTTP 404 · Проверьте адрес WebDAV и путь к папке."],
    ["en", "PUT a.md returned HTTP 412", "a.md · HTTP 412 · The remote file changed. Wait for the other device to finish syncing, then retry."],
    ["en", "PUT a.md returned HTTP 423", "a.md · HTTP 423 · File locked on the server. Wait for it to unlock, then retry."],
    ["ru", "HTTP 429 from server", "HTTP 429 · Слишком много запросов. Повторите позже."],
    ["en", "PUT big.pdf returned HTTP 507", "big.pdf · HTTP 507 · Cloud storage is full. Free up space and retry."],
    ["en", "HTTP 503 upstream timed out", "HTTP 503 · Server error. Try again later."],
    ["ru", "HTTP 502", "HTTP 502 · Ошибка сервера. Повторите позже."],
    ["en", "HTTP 400 bad request", "HTTP 400 bad request"],
    ["en", "PUT a.md: error sending request", "The server reply was lost. The change may already be on the server. Lumaret will compare versions again on the next sync."],
    ["ru", "DELETE a.md: connection reset", "Ответ сервера потерян. Изменение могло сохраниться в облаке. При следующей синхронизации Lumaret заново сверит версии файлов."],
    ["en", "GET a.md: operation timed out", "The server timed out. Check your connection and retry."],
    ["ru", "connection refused", "Соединение прервано. Проверьте сеть и адрес сервера, затем повторите синхронизацию."],
    ["en", "MKCOL failed: Failed to connect to [URL] after 0 ms: Couldn't connect to server", "Connection lost. Check your network and server URL, then sync again."],
    ["en", "PUT a.md: Empty reply from server", "The server reply was lost. The change may already be on the server. Lumaret will compare versions again on the next sync."],
    [
      "en",
      "WebDAV skipped attachments: 3 over 64 MiB.",
      "Attachments over 64 MiB skipped — 3. They were not synced or encrypted by WebDAV.",
    ],
    [
      "ru",
      "WebDAV skipped attachments: 2 over 64 MiB.",
      "Пропущено вложений больше 64 МиБ — 2. Они не синхронизированы. Шифрование WebDAV к ним не применялось.",
    ],
    ["ru", "E2E decryption failed for a.md", "Не удалось расшифровать файл. Проверьте пароль шифрования и целостность файла."],
    ["en", "E2E decryption failed for a.md", "E2E decryption failed for a.md"],
    ["ru", "Remote holds encrypted files: enter your E2E passphrase", "В облаке есть зашифрованные файлы. Включите сквозное шифрование и введите исходный пароль."],
    ["ru", "Wrong key: enter the original passphrase", "В облаке есть зашифрованные файлы. Включите сквозное шифрование и введите исходный пароль."],
    ["ru", "WebDAV sync complete (3 files)", "Синхронизация WebDAV завершена (3 files)"],
    ["ru", "Git sync complete (abc123)", "Синхронизация Git завершена (abc123)"],
    ["en", "Git sync complete (abc123)", "Git sync complete (abc123)"],
    [
      "ru",
      "PUT .lumaret_tombstones.json returned HTTP 412",
      "WebDAV отклонил обновление журнала удалений (HTTP 412). Дождитесь окончания синхронизации на других устройствах и повторите попытку. Не удаляйте файл .lumaret_tombstones.json.",
    ],
    [
      "ru",
      "PUT .lumaret_tombstones.json returned HTTP 412. Could not save pending deletions: disk full",
      "WebDAV отклонил обновление журнала удалений (HTTP 412). Не удалось сохранить очередь удалений. Проверьте локальное хранилище перед повторной синхронизацией. Не удаляйте файл .lumaret_tombstones.json.",
    ],
    ["en", "PUT .lumaret_tombstones.json returned HTTP 412", "PUT .lumaret_tombstones.json returned HTTP 412"],
    [
      "ru",
      "Credentials are sent only over https or to this computer. Use an https address.",
      "Учётные данные передаются только по https или на этот компьютер. Укажите адрес https.",
    ],
    [
      "en",
      "Credentials are sent only over https or to this computer. Use an https address.",
      "Credentials are sent only over https or to this computer. Use an https address.",
    ],
    ["ru", "Sync provider is disabled", "Sync provider is disabled"],
  ])("%s: %j", (language, message, expected) => {
    expect(translateSyncMessage(language, message)).toBe(expected);
  });

  it.each([
    ["One version has changed. Reopen the comparison before choosing.", "Одна из версий изменилась. Загрузите обе версии заново."],
    ["Resolve the nested conflict on the copy first.", "Сначала решите конфликт самой копии. Найдите её имя в списке конфликтов."],
    ["Vault sync is busy. Retry when it finishes.", "Дождитесь окончания синхронизации и повторите попытку."],
    ["Unknown conflict", "Конфликт уже закрыт или удалён. Вернитесь к списку."],
    ["Unknown conflict choice", "Unknown conflict choice"],
  ])("resolution answer %j", (message, russian) => {
    expect(translateResolutionError("ru", message)).toBe(russian);
    expect(translateResolutionError("en", message)).toBe(message);
  });

  it.each([
    ["files", "Обработка файлов", "Processing files"],
    ["refresh", "Обновление заметок", "Refreshing notes"],
    ["git", "Синхронизация Git", "Syncing Git"],
    ["toString", "Синхронизация", "Syncing"],
  ])("phase %s", (phase, russian, english) => {
    expect([phaseLabel("ru", phase), phaseLabel("en", phase)]).toEqual([russian, english]);
  });
});

describe("blanking secrets", () => {
  const config = { webdav_password: "p@ss word/1", git_token: "", e2e_passphrase: "k" };

  it.each([
    ["the password as typed", "login failed for p@ss word/1", "login failed for •••"],
    ["its percent-encoded form", "GET /x?auth=p%40ss%20word%2F1 failed", "GET /x?auth=••• failed"],
    ["its lower-case percent-encoded form", "auth=p%40ss%20word%2f1", "auth=•••"],
    ["its form-encoded form", "auth=p%40ss+word%2F1", "auth=•••"],
    // A one-letter secret is still a secret: every "k" goes.
    ["a one-letter passphrase", "keep kind", "•••eep •••ind"],
    ["an address with port and path", "PROPFIND http://127.0.0.1:8080/dav/notes/ failed", "PROPFIND [URL] failed"],
    ["an ssh remote", "fatal: ssh://git@host:22/repo.git unreachable", "fatal: [URL] unreachable"],
    ["an address holding the password", "https://user:p@ss word/1@host/x", "[URL]"],
  ])("%s", (_name, text, expected) => {
    expect(blankSyncSecrets(text, config)).toBe(expected);
  });

  it("leaves texts alone for empty secrets and cuts long ones", () => {
    const none = { webdav_password: "", git_token: "", e2e_passphrase: "" };
    expect(blankSyncSecrets("nothing to hide", none)).toBe("nothing to hide");
    expect(blankSyncSecrets("x".repeat(5000), none)).toHaveLength(2048);
    // A cut never leaves half of a surrogate pair behind.
    expect(blankSyncSecrets("x".repeat(2047) + "😀", none)).toBe("x".repeat(2047));
  });
});

describe("addresses", () => {
  it.each([
    ["https://webdav.yandex.ru", true],
    ["http://127.0.0.1:8080/dav", true],
    ["ftp://host/dav", false],
    ["https://user:pw@host/dav", false],
    ["not an address", false],
    ["https://cloud.example.com/remote.php/dav/files/USER/", false],
  ])("%s valid: %s", (url, valid) => {
    expect(isValidWebdavUrl(url)).toBe(valid);
  });

  it.each([
    ["another path on the same server keeps it", "https://a.example/dav", "https://a.example/other/", true],
    ["another server clears it", "https://a.example/dav", "https://b.example/dav", false],
    ["another port clears it", "http://127.0.0.1:8080/dav", "http://127.0.0.1:8081/dav", false],
    ["another scheme clears it", "https://a.example/dav", "http://a.example/dav", false],
    ["an address that does not parse clears it", "https://a.example/dav", "a.example", false],
  ])("%s", (_name, before, after, kept) => {
    expect(keepsSecret(before, after)).toBe(kept);
  });

  it.each([
    ["WebDAV: ↑3 ↓1 ✕0", { uploaded: 3, downloaded: 1, deleted: 0, skipped: null }],
    ["WebDAV: ↑0 ↓0 ✕2 • >64 MiB: 4", { uploaded: 0, downloaded: 0, deleted: 2, skipped: "4" }],
    ["Merge branch main", null],
  ])("summary %j", (summary, parsed) => {
    expect(parseDavSummary(summary)).toEqual(parsed);
  });
});
