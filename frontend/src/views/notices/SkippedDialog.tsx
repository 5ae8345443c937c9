import { useController, useView } from "../app/context";
import { Dialog } from "../common/Dialog";

// The files the index scan could not read.
export function SkippedDialog() {
  const controller = useController();
  const { index } = useView();
  const remainder = index.skippedCount - index.skippedFiles.length;
  return (
    <Dialog onClose={() => controller.openSkippedDialog(false)} className="skipped-dialog">
      <h2>{controller.t("skippedTitle", { count: index.skippedCount })}</h2>
      <p>{controller.t("skippedHint")}</p>
      <ul className="file-list">
        {index.skippedFiles.map((path) => (
          <li key={path}>
            <code className="path">{path}</code>
          </li>
        ))}
      </ul>
      {remainder > 0 && <p className="muted">{controller.t("skippedMore", { count: remainder })}</p>}
      <div className="row end">
        <button type="button" onClick={() => controller.openSkippedDialog(false)}>
          {controller.t("close")}
        </button>
        <button type="button" className="primary" data-autofocus onClick={() => controller.retryIndexing()}>
          {controller.t("retryIndexing")}
        </button>
      </div>
    </Dialog>
  );
}
