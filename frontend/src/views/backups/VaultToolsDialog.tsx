// The vault tools dialog ("Vault"): the check of the vault and its backups. While a backup action
// runs the dialog cannot be closed, by its button, a click beside it or Escape.

import { useSyncExternalStore, type ReactNode } from "react";
import { translate } from "../../i18n";
import type { VaultToolsView } from "../../state/appView";
import type { BackupsStore } from "../../state/backups";
import { Dialog } from "../common/Dialog";
import { Icon } from "../common/icons";
import { useKeepFocus } from "./keepFocus";
import "./backups.css";

interface Props {
  view: VaultToolsView;
  language: string;
  backups: BackupsStore;
  onView: (view: VaultToolsView) => void;
  onClose: () => void;
  checks: ReactNode;
  backupsView: ReactNode;
}

export function VaultToolsDialog({ view, language, backups, onView, onClose, checks, backupsView }: Props) {
  const state = useSyncExternalStore(backups.subscribe, backups.getSnapshot);
  const busy = state.busy !== null;
  const body = useKeepFocus<HTMLDivElement>(busy);
  const close = () => {
    if (!backups.busy) onClose();
  };
  const tab = (name: VaultToolsView, key: "vaultCheck" | "backups") => (
    <button type="button" role="tab" aria-selected={view === name} disabled={busy} onClick={() => onView(name)}>
      {translate(language, key)}
    </button>
  );
  return (
    <Dialog onClose={close} className="vault-tools">
      <h2>{translate(language, "vaultToolsTitle")}</h2>
      <div className="vault-tools-tabs" role="tablist">
        {tab("checks", "vaultCheck")}
        {tab("backups", "backups")}
        <span style={{ flex: 1 }} />
        <button
          type="button"
          className="icon"
          onClick={close}
          disabled={busy}
          aria-label={translate(language, "close")}
          title={translate(language, "close")}
        >
          <Icon name="close" />
        </button>
      </div>
      <div className="vault-tools-body" ref={body} tabIndex={-1}>{view === "checks" ? checks : backupsView}</div>
    </Dialog>
  );
}
