// The help dialog (F1): six sections of short reference texts with copyable examples, and the
// shortcut table.

import { useEffect, useRef, useState } from "react";
import { translate } from "../../i18n";
import { shortcutRows } from "../../state/shortcuts";
import { useView } from "../app/context";
import { Dialog } from "../common/Dialog";
import { Icon } from "../common/icons";
import { HotkeysTable } from "../settings/HotkeysTable";
import { HELP_SECTIONS, HELP_TEXTS, type HelpSection } from "./helpTexts";
import "./help.css";

export const COPIED_MS = 1200;

function CopyButton({ text, language }: { text: string; language: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  return (
    <button
      type="button"
      onClick={() => {
        void navigator.clipboard?.writeText(text).then(
          () => {
            setCopied(true);
            if (timer.current) clearTimeout(timer.current);
            timer.current = setTimeout(() => setCopied(false), COPIED_MS);
          },
          () => undefined,
        );
      }}
    >
      {translate(language, copied ? "helpCopied" : "helpCopySnippet")}
    </button>
  );
}

export function HelpDialog({ onClose }: { onClose: () => void }) {
  const view = useView();
  const language = view.language;
  const [section, setSection] = useState<HelpSection>("start");
  const en = language === "en";
  return (
    <Dialog onClose={onClose} className="help-dialog">
      <header className="help-header">
        <h2>{translate(language, "helpTitle").replace(/\s*\(F1\)$/, "")}</h2>
        <button type="button" className="icon" aria-label={translate(language, "close")} title={translate(language, "close")} onClick={onClose}>
          <Icon name="close" />
        </button>
      </header>
      <div className="help-tabs" role="tablist">
        {HELP_SECTIONS.map((item) => (
          <button key={item.id} type="button" role="tab" aria-selected={item.id === section} onClick={() => setSection(item.id)}>
            {translate(language, item.title)}
          </button>
        ))}
      </div>
      <div className="help-body" role="tabpanel">
        {section === "hotkeys" ? (
          <HotkeysTable language={language} rows={shortcutRows(view.platform)} />
        ) : (
          HELP_TEXTS[section].map((block, index) => {
            const example = en ? (block.exampleEn ?? block.example) : block.example;
            return (
              <div key={index} className="help-block">
                <p>{en ? block.en : block.ru}</p>
                {example && (
                  <div className="help-example">
                    <pre>{example}</pre>
                    <CopyButton text={example} language={language} />
                  </div>
                )}
              </div>
            );
          })
        )}
      </div>
    </Dialog>
  );
}
