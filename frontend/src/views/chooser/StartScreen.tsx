import { useController, useView } from "../app/context";
import { AppMark } from "../common/AppMark";

// What the window shows while no vault is open.
export function StartScreen() {
  const controller = useController();
  const view = useView();
  const t = (key: Parameters<typeof controller.t>[0], params?: Record<string, string | number>) =>
    controller.t(key, params);
  return (
    // Under the open chooser the mark would peek out behind the dialog's edge; the chooser shows
    // everything the start screen offers meanwhile.
    <main className={`splash start-screen${view.chooser.open ? " behind-dialog" : ""}`}>
      <AppMark size={56} />
      <h1>Lumaret</h1>
      <p>{t("startScreenText")}</p>
      <div className="row">
        <button type="button" className="primary" onClick={() => controller.openChooser()}>
          {t("chooseVault")}
        </button>
      </div>
      <p className="muted" id="app-version">
        {view.version === null ? t("loading") : t("version", { version: view.version })}
      </p>
    </main>
  );
}
