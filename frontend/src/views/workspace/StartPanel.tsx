import { Icon } from "../common/icons";
import { useState } from "react";
import { withoutShortcut } from "../../i18n";
import { folderOf, tabTitle } from "../../lib/paths";
import { isViewBuilt } from "../../state/availability";
import { hideHint, isHintHidden } from "../../state/hints";
import { allFiles } from "../../state/noteIndex";
import { activeTab, isEmptyTab, type Pane } from "../../state/workspace";
import { useController, useView } from "../app/context";

const RECENT_SHOWN = 4;

// What a pane shows without a tab, or with an empty tab.
export function StartPanel({ pane }: { pane: Pane }) {
  const controller = useController();
  const view = useView();
  const [linkHintHidden, setLinkHintHidden] = useState(() => isHintHidden("link"));
  const t = controller.t.bind(controller);
  const tab = activeTab(pane);
  const vaultEmpty = allFiles(view.tree).size === 0;
  const offerStarter =
    !linkHintHidden &&
    vaultEmpty &&
    view.index.notes.length === 0 &&
    view.index.skippedCount === 0 &&
    view.index.status === "ready" &&
    view.workspace.panes.length === 1;
  const heading = offerStarter ? t("createFirstNote") : isEmptyTab(tab) ? t("emptyTab") : t("noOpenTab");
  const recent = [...new Set(view.workspace.recentNotes)].slice(0, RECENT_SHOWN);
  const english = view.language === "en";

  return (
    <div className="start-panel">
      <h2>{heading}</h2>
      <div className="start-actions">
        <button type="button" className="primary" title={t("createNewNoteBtn")} onClick={() => void controller.createNote()}>
          {withoutShortcut(t("createNewNoteBtn"))}
        </button>
        <button type="button" title={t("openQuickSwitcherBtn")} onClick={() => controller.openOverlay("quickSwitcher")}>
          {withoutShortcut(t("openQuickSwitcherBtn"))}
        </button>
        <button type="button" title={t("openGraphBtn")} disabled={!isViewBuilt("graph")} onClick={() => controller.openTool("graph")}>
          {withoutShortcut(t("openGraphBtn"))}
        </button>
        <button type="button" title={t("helpOpenBtn")} onClick={() => controller.appDialogs.toggleHelp()}>
          {t("helpOpenBtn")}
        </button>
      </div>
      {offerStarter && (
        <div className="hint-card starter-card">
          <strong>{controller.pick("Свяжите две заметки", "Link two notes")}</strong>
          <span>
            {controller.pick(
              "Создайте заметку со ссылкой на другую — вторая появится, когда вы по ней перейдёте.",
              "Create a note that links to another one; the second appears when you follow the link.",
            )}
          </span>
          <button
            type="button"
            className="primary"
            onClick={() =>
              void controller.createNote({
                title: english ? "Plan" : "План",
                content: english ? "[[Meeting]]\n" : "[[Встреча]]\n",
                live: true,
              })
            }
          >
            {english ? "Plan.md" : "План.md"}
          </button>
          <button
            type="button"
            className="icon"
            aria-label={t("dismiss")}
            onClick={() => {
              hideHint("link");
              setLinkHintHidden(true);
            }}
          >
            <Icon name="close" size={14} />
          </button>
        </div>
      )}
      {recent.length > 0 && (
        <section className="recent-notes">
          <h3>{t("recentNotes")}</h3>
          <ul>
            {recent.map((path) => (
              <li key={path}>
                <button type="button" onClick={() => void controller.openNote(path)}>
                  <span>{tabTitle(path)}</span>
                  <span className="muted">{folderOf(path) || "/"}</span>
                </button>
              </li>
            ))}
          </ul>
        </section>
      )}
    </div>
  );
}
