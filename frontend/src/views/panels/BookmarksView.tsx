// The bookmarks view of the left sidebar.
//
// Mounting: the workspace renders <BookmarksView> while the left sidebar shows "bookmarks". Props:
// `language`; `bookmarks` (the workspace's list, in the order they were added); `onOpen(path)` opens
// the file; `onRemove(path)` removes the bookmark (the same toggle as the pane header's).

import { Icon } from "../common/icons";
import { pick, translate } from "../../i18n";
import { extensionOf, fileName } from "../../lib/paths";
import "./panels.css";

export interface BookmarksViewProps {
  language: string;
  bookmarks: readonly string[];
  onOpen: (path: string) => void;
  onRemove: (path: string) => void;
}

function displayName(path: string): string {
  return fileName(path).replace(/\.md$/i, "");
}

export function BookmarksView({ language, bookmarks, onOpen, onRemove }: BookmarksViewProps) {
  if (bookmarks.length === 0) {
    return (
      <section className="panel bookmarks-view" aria-label={translate(language, "viewBookmarks")}>
        <div className="panel-empty">
          <p>{translate(language, "noBookmarks")}</p>
          <p className="panel-hint">{translate(language, "bookmarkHint")}</p>
        </div>
      </section>
    );
  }
  return (
    <section className="panel bookmarks-view" aria-label={translate(language, "viewBookmarks")}>
      <ul className="panel-list">
        {bookmarks.map((path) => {
          const canvas = extensionOf(path) === "canvas";
          return (
            <li key={path} className="bookmark-item">
              <button type="button" className="panel-row" title={path} onClick={() => onOpen(path)}>
                <span className="panel-icon" aria-label={canvas ? pick(language, "Холст", "Canvas") : undefined}>
                  {canvas ? "▦" : "▤"}
                </span>
                <span className="panel-text">{displayName(path)}</span>
              </button>
              <button
                type="button"
                className="panel-remove"
                title={translate(language, "removeBookmark")}
                aria-label={translate(language, "removeBookmark")}
                onClick={() => onRemove(path)}
              >
                <Icon name="close" size={14} />
              </button>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
