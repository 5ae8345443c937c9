// The notice that a new version is out, after the quiet check a few seconds after start. Install
// goes to the updates section, where the user checks and installs it.

import { useSyncExternalStore } from "react";
import { translate } from "../../i18n";
import type { Controller } from "../../state/controller";
import { useView } from "../app/context";
import { Icon } from "../common/icons";

export function UpdateNotice({ controller }: { controller: Controller }) {
  const state = useSyncExternalStore(controller.updates.subscribe, controller.updates.getSnapshot);
  const language = useView().language;
  if (!state.offer || state.noticeHidden) return null;
  return (
    <div className="update-notice" role="status">
      <span>
        {translate(language, "updatesBannerText")} · v{state.offer.latest_version}
      </span>
      <button
        type="button"
        onClick={() => {
          controller.updates.hideNotice();
          controller.appDialogs.openSettings("updates");
        }}
      >
        {translate(language, "updatesInstallBtn")}
      </button>
      <button
        type="button"
        className="icon"
        aria-label={translate(language, "close")}
        title={translate(language, "close")}
        onClick={() => controller.updates.hideNotice()}
      >
        <Icon name="close" />
      </button>
    </div>
  );
}
