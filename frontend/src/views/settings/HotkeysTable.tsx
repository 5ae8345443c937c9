import { pick } from "../../i18n";
import type { ShortcutRow } from "../../state/shortcuts";

// The shortcut table that settings and help both show.
export function HotkeysTable({ language, rows }: { language: string; rows: readonly ShortcutRow[] }) {
  return (
    <table className="hotkeys-table">
      <thead>
        <tr>
          <th scope="col">{pick(language, "Клавиши", "Keys")}</th>
          <th scope="col">{pick(language, "Действие", "Action")}</th>
        </tr>
      </thead>
      <tbody>
        {rows.map((row) => (
          <tr key={row.keys}>
            <td>
              <kbd>{row.keys}</kbd>
            </td>
            <td>{language === "en" ? row.en : row.ru}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}
