import { createRoot } from "react-dom/client";
import { setPageDialogPresenter } from "../../api/hostDialog";
import { HostDialog } from "./HostDialog";

// The interface language the page shows now: the application keeps it on the document's root.
function pageLanguage(): string {
  return document.documentElement.lang === "en" ? "en" : "ru";
}

// Installs the page's own dialogs for a host without native ones. Each dialog gets a root of its
// own above the application, so that it needs nothing of the application's state.
export function installHostDialogs(): () => void {
  return setPageDialogPresenter(
    (request) =>
      new Promise((resolve) => {
        const container = document.createElement("div");
        container.className = "host-dialog-root";
        document.body.appendChild(container);
        const root = createRoot(container);
        const done = (answer: unknown) => {
          resolve(answer);
          // Unmounted after the event that closed it has finished with the tree.
          setTimeout(() => {
            root.unmount();
            container.remove();
          }, 0);
        };
        root.render(<HostDialog request={request} language={pageLanguage()} onDone={done} />);
      }),
  );
}
