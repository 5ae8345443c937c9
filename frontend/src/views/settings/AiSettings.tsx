// The AI section of settings. The address is a draft until Apply, because a new address is a new
// recipient of the user's notes: applying it starts a fresh chat and empties the key, which was
// meant for the old one. The key itself is never shown back; the field only says that one is set.

import { useState, type ReactNode } from "react";
import type { AiConfig } from "../../api/types";
import { pick, translate } from "../../i18n";
import { AI_PRESETS, aiDestination, presetOf, withProvider, type AiProvider } from "../../lib/aiDestination";
import type { Controller } from "../../state/controller";
import { useView } from "../app/context";
import type { SettingsRowId } from "./settingsModel";

export function providerLabel(language: string, provider: string): string {
  const preset = presetOf(provider);
  return preset.provider === "custom" ? pick(language, "Свой сервис", "Custom") : preset.label;
}

export interface AiSettingsProps {
  controller: Controller;
  rows: SettingsRowId[];
  current: string | undefined;
  // The address draft belongs to the dialog, so that it outlives a search that hides this section.
  draft: string | null;
  setDraft: (draft: string | null) => void;
}

export function AiSettings({ controller, rows, current, draft, setDraft }: AiSettingsProps) {
  const view = useView();
  const language = view.language;
  const t = (key: Parameters<typeof translate>[1]) => translate(language, key);
  const ai = view.settings.ai_config;
  const [askProvider, setAskProvider] = useState<AiProvider | null>(null);
  // What the user typed as a new key in this opening; the stored key is never put in the field.
  const [keyInput, setKeyInput] = useState("");

  const save = (config: AiConfig) => void controller.updateSettings({ ai_config: config });
  const stored = aiDestination(ai.base_url);
  const draftDestination = draft === null ? null : aiDestination(draft);
  const draftPending = draft !== null && (draftDestination === null || draftDestination !== stored);
  const keyDisabled = draftPending || stored === null;

  const chooseProvider = (provider: AiProvider) => {
    if (provider === ai.provider) return;
    if (ai.api_key !== "") {
      setAskProvider(provider);
      return;
    }
    applyProvider(provider);
  };
  const applyProvider = (provider: AiProvider) => {
    setAskProvider(null);
    setDraft(null);
    setKeyInput("");
    save(withProvider(ai, provider));
  };
  const applyAddress = () => {
    if (draftDestination === null) return;
    setDraft(null);
    setKeyInput("");
    save({ ...ai, base_url: draftDestination, api_key: "" });
  };

  const row = (id: SettingsRowId, label: string, control: ReactNode) =>
    rows.includes(id) && (
      <div key={id} className={`settings-row${current === id ? " settings-current" : ""}`} data-match={id}>
        <div className="settings-label">
          <span id={`setting-${id}`}>{label}</span>
        </div>
        <div className="settings-control">{control}</div>
      </div>
    );

  return (
    <>
      {row(
        "aiProvider",
        t("aiProviderLabel"),
        <div className="settings-choice" role="group" aria-labelledby="setting-aiProvider">
          {AI_PRESETS.map((preset) => (
            <button key={preset.provider} type="button" aria-pressed={ai.provider === preset.provider} onClick={() => chooseProvider(preset.provider)}>
              {providerLabel(language, preset.provider)}
            </button>
          ))}
        </div>,
      )}
      {askProvider !== null && (
        <div className="settings-confirm" role="alertdialog" aria-label={t("aiProviderLabel")}>
          <p>
            {pick(
              language,
              "При смене сервиса Lumaret удалит текущий ключ API из настроек. Сменить сервис?",
              "Changing the provider removes your current API key from settings. Continue?",
            )}
          </p>
          <div className="row end">
            <button type="button" onClick={() => setAskProvider(null)}>
              {t("cancel")}
            </button>
            <button type="button" className="primary" autoFocus onClick={() => applyProvider(askProvider)}>
              {t("applySettings")}
            </button>
          </div>
        </div>
      )}
      {row(
        "aiBaseUrl",
        t("aiBaseUrlLabel"),
        <div className="settings-address">
          <input
            type="text"
            aria-labelledby="setting-aiBaseUrl"
            value={draft ?? ai.base_url}
            spellCheck={false}
            onChange={(event) => setDraft(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter" && draftPending) applyAddress();
            }}
          />
          {draftPending && (
            <div className={`settings-banner${draftDestination === null ? " invalid" : ""}`} role="status">
              {draftDestination !== null ? (
                <>
                  <p>
                    <strong>{pick(language, "Новый получатель", "New recipient")}</strong> · <code>{draftDestination}</code>
                  </p>
                  <p>
                    {pick(
                      language,
                      "После применения начнётся новый диалог. Для этого адреса нужно отдельно указать ключ, если сервис его требует.",
                      "Applying a new address starts a fresh chat. Enter a new key if this service requires one.",
                    )}
                  </p>
                </>
              ) : (
                <p>
                  {pick(
                    language,
                    "Укажите адрес API с http:// или https:// без пароля, параметров и якоря.",
                    "Enter an HTTP or HTTPS API address without credentials, query parameters or fragments.",
                  )}
                </p>
              )}
              <div className="row end">
                <button type="button" onClick={() => setDraft(null)}>
                  {t("cancel")}
                </button>
                <button type="button" className="primary" disabled={draftDestination === null} onClick={applyAddress}>
                  {t("applySettings")}
                </button>
              </div>
            </div>
          )}
        </div>,
      )}
      {row(
        "aiModel",
        t("aiModelLabel"),
        <input type="text" aria-labelledby="setting-aiModel" value={ai.model} spellCheck={false} onChange={(event) => save({ ...ai, model: event.target.value })} />,
      )}
      {row(
        "aiApiKey",
        t("aiApiKeyLabel"),
        <input
          type="password"
          aria-labelledby="setting-aiApiKey"
          autoComplete="off"
          disabled={keyDisabled}
          value={keyDisabled ? "" : keyInput}
          placeholder={!keyDisabled && ai.api_key !== "" && keyInput === "" ? pick(language, "Ключ сохранён", "A key is set") : ""}
          onChange={(event) => {
            setKeyInput(event.target.value);
            save({ ...ai, api_key: event.target.value });
          }}
        />,
      )}
      {rows.includes("aiApiKey") && <p className="muted settings-note">{t("aiNotice")}</p>}
    </>
  );
}
