import { Icon } from "../common/icons";
import { useController, useView } from "../app/context";

// The one notice of the window, with its buttons.
export function NoticeBar() {
  const controller = useController();
  const { notice } = useView();
  if (!notice) return null;
  return (
    <div className={`notice notice-${notice.tone}`} role={notice.tone === "error" ? "alert" : "status"} data-tone={notice.tone}>
      <span className="notice-text">{notice.message}</span>
      {notice.actions.map((action) => (
        <button
          key={action.label}
          type="button"
          onClick={() => {
            controller.notices.clear();
            action.run();
          }}
        >
          {action.label}
        </button>
      ))}
      <button type="button" className="icon" aria-label={controller.t("close")} onClick={() => controller.notices.clear()}>
        <Icon name="close" size={14} />
      </button>
    </div>
  );
}
