import { pick } from "./index";

// The codes that opening an attachment fails with, as the notice shows them.
const ATTACHMENT_MESSAGES = new Map<string, [string, string]>(Object.entries({
  attachment_missing: ["Вложение не найдено. Проверьте путь к файлу.", "Attachment not found. Check the file path."],
  attachment_blocked: ["Этот файл нельзя открыть из хранилища.", "This file cannot be opened from the vault."],
  attachment_no_viewer: [
    "Установите приложение для просмотра этого формата.",
    "Install a viewer for this file type.",
  ],
  attachment_too_large: [
    "Для просмотра на Android выберите файл до 64 МиБ.",
    "On Android, choose a file up to 64 MiB for viewing.",
  ],
  attachment_browser: ["Откройте вложение в приложении Lumaret.", "Open the attachment in the Lumaret app."],
}) as Array<[string, [string, string]]>);

const ATTACHMENT_OTHER: [string, string] = [
  "Не удалось открыть вложение. Проверьте доступ к файлу.",
  "Could not open the attachment. Check file access.",
];

export function attachmentMessage(language: string, failure: string): string {
  const [russian, english] = ATTACHMENT_MESSAGES.get(failure) ?? ATTACHMENT_OTHER;
  return pick(language, russian, english);
}
