// The properties panel above the editor in live mode: the note's front matter as simple fields and
// tags, edited in place. Every change goes through the field editor (lib/frontmatterEditor), which
// refuses anything it cannot write back exactly; refused changes revert the input. Front matter the
// panel cannot edit safely is shown read-only with a pointer to source mode.
//
// Props:
//   doc                the note's current open text.
//   language           "ru" or "en".
//   onChange(text)     the whole new text after a change, to be saved like any edit.
//   defaultCollapsed   whether the panel starts collapsed (default false).

import { Icon } from "../common/icons";
import { useEffect, useMemo, useState, type KeyboardEvent } from "react";
import { translate } from "../../i18n";
import {
  addField,
  addTag,
  propertiesModel,
  removeField,
  removeTag,
  renameField,
  setFieldValue,
  type EditResult,
  type PropertyRow,
} from "../../lib/frontmatterEditor";
import "./properties.css";

export interface PropertiesPanelProps {
  doc: string;
  language: string;
  onChange(text: string): void;
  defaultCollapsed?: boolean;
}

type Message = "propertiesKeyInvalid" | "propertiesTagInvalid" | "propertiesComplex" | null;

function EditableInput(props: {
  value: string;
  label: string;
  className: string;
  // Applies the draft; answers false when the change was refused (the input then reverts).
  apply(draft: string): boolean;
}) {
  const [draft, setDraft] = useState(props.value);
  useEffect(() => setDraft(props.value), [props.value]);
  const commit = () => {
    if (draft === props.value) return;
    if (!props.apply(draft)) setDraft(props.value);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") {
      event.preventDefault();
      commit();
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      setDraft(props.value);
    }
  };
  return (
    <input
      className={props.className}
      aria-label={props.label}
      value={draft}
      spellCheck={false}
      onChange={(event) => setDraft(event.target.value)}
      onBlur={commit}
      onKeyDown={onKeyDown}
    />
  );
}

function FieldRow(props: { row: PropertyRow; language: string; edit(run: (text: string) => EditResult, refusal?: Message): boolean }) {
  const { row, language } = props;
  const t = (key: Parameters<typeof translate>[1]) => translate(language, key);
  if (!row.editable) {
    return (
      <div className="lm-prop-row lm-prop-locked">
        <span className="lm-prop-key">{row.key}</span>
        <code className="lm-prop-source">{row.source}</code>
        <span className="lm-prop-note">{t("propertiesComplex")}</span>
      </div>
    );
  }
  return (
    <div className="lm-prop-row">
      <EditableInput
        className="lm-prop-key"
        label={t("propertiesKeyLabel")}
        value={row.key}
        apply={(draft) => props.edit((text) => renameField(text, row.key, draft), "propertiesKeyInvalid")}
      />
      <EditableInput
        className="lm-prop-value"
        label={t("propertiesValueLabel")}
        value={row.value}
        apply={(draft) => props.edit((text) => setFieldValue(text, row.key, draft))}
      />
      <button
        type="button"
        className="lm-prop-remove"
        aria-label={t("propertiesRemove")}
        title={t("propertiesRemove")}
        onClick={() => props.edit((text) => removeField(text, row.key))}
      >
        <Icon name="close" size={14} />
      </button>
    </div>
  );
}

export function PropertiesPanel(props: PropertiesPanelProps) {
  const { doc, language } = props;
  const t = (key: Parameters<typeof translate>[1], params?: Record<string, string>) => translate(language, key, params);
  const model = useMemo(() => propertiesModel(doc), [doc]);
  const [collapsed, setCollapsed] = useState(props.defaultCollapsed ?? false);
  const [message, setMessage] = useState<Message>(null);
  const [tagDraft, setTagDraft] = useState("");

  // Runs one change on the current text: a refusal shows its message (when it has one) and answers
  // false so the input reverts; anything else clears the message.
  const edit = (run: (text: string) => EditResult, refusal: Message = null): boolean => {
    const result = run(doc);
    if (!result.ok) {
      const reason = result.reason;
      setMessage(reason === "key" ? refusal ?? "propertiesKeyInvalid" : reason === "tag" ? "propertiesTagInvalid" : reason === "value" ? refusal : "propertiesComplex");
      return false;
    }
    setMessage(null);
    if (result.changed) props.onChange(result.text);
    return true;
  };

  const submitTag = () => {
    if (tagDraft.trim() === "") return;
    if (edit((text) => addTag(text, tagDraft))) setTagDraft("");
  };

  const onTagKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter" || event.key === ",") {
      event.preventDefault();
      submitTag();
    } else if (event.key === "Escape") {
      event.stopPropagation();
      setTagDraft("");
    }
  };

  const readOnly = !model.safe;
  return (
    <section className={`lm-properties${collapsed ? " collapsed" : ""}`} aria-label={t("propertiesTitle")}>
      <button type="button" className="lm-properties-header" aria-expanded={!collapsed} onClick={() => setCollapsed(!collapsed)}>
        <span className="lm-properties-title">{t("propertiesTitle")}</span>
        <span className="lm-properties-count">{model.count}</span>
        {collapsed && model.tags.length > 0 && <span className="lm-properties-tags">{model.tags.map((tag) => "#" + tag).join("  ")}</span>}
      </button>
      {!collapsed && (
        <div className="lm-properties-body">
          {readOnly ? (
            <div className="lm-prop-readonly">
              {model.rawLines.length > 0 && <pre className="lm-prop-source">{model.rawLines.join("\n")}</pre>}
              <p className="lm-prop-note">{t("propertiesComplex")}</p>
            </div>
          ) : (
            <>
              <div className="lm-prop-row lm-prop-tags">
                <span className="lm-prop-key">{t("propertiesTagsLabel")}</span>
                {model.tagsEditable ? (
                  <div className="lm-prop-chips">
                    {model.tags.map((tag) => (
                      <span className="lm-prop-chip" key={tag}>
                        #{tag}
                        <button
                          type="button"
                          aria-label={t("propertiesRemoveTag", { tag })}
                          title={t("propertiesRemoveTag", { tag })}
                          onClick={() => edit((text) => removeTag(text, tag))}
                        >
                          <Icon name="close" size={14} />
                        </button>
                      </span>
                    ))}
                    <input
                      className="lm-prop-tag-input"
                      aria-label={t("propertiesTagsLabel")}
                      placeholder={t("propertiesTagPlaceholder")}
                      value={tagDraft}
                      spellCheck={false}
                      onChange={(event) => setTagDraft(event.target.value)}
                      onKeyDown={onTagKey}
                    />
                  </div>
                ) : (
                  <>
                    <code className="lm-prop-source">{model.rawLines.join("\n")}</code>
                    <span className="lm-prop-note">{t("propertiesComplex")}</span>
                  </>
                )}
              </div>
              {model.rows.map((row, i) => (
                <FieldRow key={i} row={row} language={language} edit={edit} />
              ))}
              <button
                type="button"
                className="lm-prop-add"
                onClick={() => edit((text) => addField(text, t("propertiesNewName")))}
              >
                {t("propertiesAdd")}
              </button>
            </>
          )}
          {message !== null && (
            <p className="lm-prop-message" role="alert">
              {t(message)}
            </p>
          )}
        </div>
      )}
    </section>
  );
}
