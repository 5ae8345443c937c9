// The links view of the right sidebar ("Links"): linked mentions, unlinked mentions and outgoing
// links of the active note.
//
// Mounting: the workspace renders <LinksView> while the right sidebar shows "backlinks"; unmounting
// it cancels a running mention scan. Props:
// - `language`; `vaultPath` and `session` (answers of an older session are dropped).
// - `notes` and `indexStatus`: the note index.
// - `activePath`: the focused pane's active note (".md"), or null.
// - `treeSnapshot`: the current tree value (its identity); `writeClock`: the write queue's `clock()`.
//   Mention results are kept per tree snapshot and per clock, and a running scan is cancelled when
//   either changes.
// - `findUnlinkedMentions`: `appApi.findUnlinkedMentions` (vault, path, title, abort signal).
// - `drainWrites()`: writes all pending edits (the scan reads the notes from disk).
// - `readNoteText(path)`: the note's open text, loaded from disk when it is not open.
// - `saveNoteText(path, text)`: saves a changed text as an edit through the write queue.
// - `onOpenNote(path, line)`, `onCreateNote(title)`: pane operations.
// - `notify(message, tone)`: shows a notice.

import { useEffect, useMemo, useRef, useState } from "react";
import type { NoteMeta, UnlinkedMention } from "../../api/types";
import { errorText } from "../../api/appApi";
import { pick, translate } from "../../i18n";
import { noteLinkMaps, incomingLinksFor, type IncomingLinks, type LinkIndex } from "../../lib/links";
import { noteTitleFromPath } from "../../lib/noteParser";
import type { IndexStatus } from "../../state/noteIndex";
import type { NoticeTone } from "../../state/notices";
import { linkMentionInText } from "./linkAction";
import { mentionCache, mentionKey } from "./mentionCache";
import { InlineMarkdown } from "../common/InlineMarkdown";
import "./panels.css";

export const LINKS_PAGE = 60;
export const MENTION_CANCELLED = "Mention search cancelled";

export interface LinksViewProps {
  language: string;
  vaultPath: string;
  session: number;
  notes: readonly NoteMeta[];
  indexStatus: IndexStatus;
  activePath: string | null;
  treeSnapshot: object;
  writeClock: number;
  findUnlinkedMentions: (vaultPath: string, targetPath: string, targetTitle: string, signal: AbortSignal) => Promise<UnlinkedMention[]>;
  drainWrites: () => Promise<void>;
  readNoteText: (path: string) => Promise<string>;
  saveNoteText: (path: string, text: string) => void;
  onOpenNote: (path: string, line: number) => void;
  onCreateNote: (title: string) => void;
  notify: (message: string, tone?: NoticeTone) => void;
}

interface LinkData {
  notes: readonly NoteMeta[];
  session: number;
  index: LinkIndex<NoteMeta>;
  incoming: IncomingLinks;
}

// The resolution map and incoming links of the index, built in slices. While a newer snapshot is
// being built the previous answer stays on screen.
function useLinkData(notes: readonly NoteMeta[], session: number): LinkData | null {
  const [data, setData] = useState<LinkData | null>(null);
  useEffect(() => {
    let alive = true;
    noteLinkMaps
      .get(notes)
      .then(async (index) => {
        const incoming = await incomingLinksFor(index);
        if (alive) setData({ notes, session, index, incoming });
      })
      // An abandoned build gave way to a newer snapshot, whose answer follows.
      .catch(() => undefined);
    return () => {
      alive = false;
    };
  }, [notes, session]);
  // Another vault session's links are never shown, not even while the new ones are built.
  return data !== null && data.session === session ? data : null;
}

type ScanPhase = "running" | "failed";

interface ScanState {
  snapshot: object;
  key: string;
  phase: ScanPhase;
}

// Results that the link action left over, to be shown again under the clock its own edit produced.
interface Carry {
  snapshot: object;
  vault: string;
  path: string;
  title: string;
  clock: number;
  results: UnlinkedMention[];
}

function characterCount(text: string): number {
  return [...text].length;
}

export function LinksView(props: LinksViewProps) {
  const { language, vaultPath, session, notes, indexStatus, activePath, treeSnapshot, writeClock } = props;
  const { findUnlinkedMentions, drainWrites, readNoteText, saveNoteText, onOpenNote, onCreateNote, notify } = props;
  const tr = (ru: string, en: string) => pick(language, ru, en);
  const data = useLinkData(notes, session);
  const [linkedLimit, setLinkedLimit] = useState(LINKS_PAGE);
  const [outgoingLimit, setOutgoingLimit] = useState(LINKS_PAGE);
  const [scan, setScan] = useState<ScanState | null>(null);
  const [, setRevision] = useState(0);
  const controllerRef = useRef<AbortController | null>(null);
  const requestRef = useRef(0);
  const carryRef = useRef<Carry | null>(null);

  const activeNote = useMemo(
    () => (activePath === null ? null : notes.find((note) => note.path === activePath) ?? null),
    [notes, activePath],
  );
  const title = activePath === null ? "" : activeNote?.title ?? noteTitleFromPath(activePath);
  const key = mentionKey({ vault: vaultPath, path: activePath ?? "", title, clock: writeClock });

  useEffect(() => {
    setLinkedLimit(LINKS_PAGE);
    setOutgoingLimit(LINKS_PAGE);
  }, [activePath]);

  // A scan belongs to one note, title, clock and tree: when any of them changes, or the view closes,
  // the scan is cancelled.
  useEffect(
    () => () => {
      controllerRef.current?.abort();
      controllerRef.current = null;
    },
    [key, treeSnapshot, session],
  );

  if (activePath === null) {
    return (
      <section className="panel links-view" aria-label={translate(language, "viewBacklinks")}>
        <p className="panel-empty">{translate(language, "noOpenTab")}</p>
      </section>
    );
  }

  let cached = mentionCache.get(treeSnapshot, key);
  const carry = carryRef.current;
  if (cached === undefined && carry !== null) {
    const sameTarget = carry.vault === vaultPath && carry.path === activePath && carry.title === title;
    if (sameTarget && carry.snapshot === treeSnapshot && carry.clock < writeClock) {
      mentionCache.set(treeSnapshot, key, carry.results);
      cached = carry.results;
    }
    carryRef.current = null;
  }
  const phase = scan !== null && scan.snapshot === treeSnapshot && scan.key === key ? scan.phase : null;

  const startScan = async () => {
    controllerRef.current?.abort();
    const controller = new AbortController();
    controllerRef.current = controller;
    const request = ++requestRef.current;
    const scanKey = key;
    const snapshot = treeSnapshot;
    setScan({ snapshot, key: scanKey, phase: "running" });
    const settle = (next: ScanState | null) => {
      if (request !== requestRef.current) return;
      if (controllerRef.current === controller) controllerRef.current = null;
      setScan(next);
    };
    try {
      await drainWrites();
      if (controller.signal.aborted) return settle(null);
      const results = await findUnlinkedMentions(vaultPath, activePath, title, controller.signal);
      if (controller.signal.aborted) return settle(null);
      mentionCache.set(snapshot, scanKey, results);
      settle(null);
    } catch (failure) {
      // A cancelled scan shows nothing: neither its partial answer nor an error.
      if (controller.signal.aborted || errorText(failure) === MENTION_CANCELLED) return settle(null);
      settle({ snapshot, key: scanKey, phase: "failed" });
    }
  };

  const cancelScan = () => {
    controllerRef.current?.abort();
  };

  const linkMention = async (mention: UnlinkedMention) => {
    const snapshot = treeSnapshot;
    const scanKey = key;
    try {
      const text = await readNoteText(mention.source_path);
      const changed = linkMentionInText(text, mention.line, title);
      if (changed === null) {
        notify(tr("Строка изменилась. Обновите упоминания.", "The line has changed. Refresh the mentions."), "info");
        return;
      }
      const remaining = (mentionCache.get(snapshot, scanKey) ?? []).filter((item) => item !== mention);
      mentionCache.set(snapshot, scanKey, remaining);
      carryRef.current = { snapshot, vault: vaultPath, path: activePath, title, clock: writeClock, results: remaining };
      saveNoteText(mention.source_path, changed);
      setRevision((n) => n + 1);
    } catch (failure) {
      notify(errorText(failure), "error");
    }
  };

  const openOutgoing = async (target: string) => {
    let index: LinkIndex<NoteMeta>;
    try {
      index = data?.notes === notes ? data.index : await noteLinkMaps.get(notes);
    } catch {
      // A newer index arrived while this one was being built; the click is answered by nothing
      // rather than by a stale map.
      return;
    }
    const resolved = index.resolve(target);
    if (resolved) onOpenNote(resolved.path, 1);
    else onCreateNote(target.trim());
  };

  const indexPending = indexStatus === "pending" || data === null;
  const linked = data?.incoming.of(activePath) ?? [];
  const outgoing = activeNote?.wikilinks ?? [];
  const resolver = data?.index ?? null;

  let scanButton: string;
  if (phase === "failed") scanButton = tr("Ошибка поиска. Повторить", "Search failed. Retry");
  else if (cached !== undefined) scanButton = tr("Обновить упоминания", "Refresh mentions");
  else scanButton = tr("Поиск упоминаний", "Find mentions");

  return (
    <section className="panel links-view" aria-label={translate(language, "viewBacklinks")}>
      <div className="links-section linked-mentions">
        <h3 className="panel-heading">
          {translate(language, "linkedMentions")}
          <span className="panel-count">{indexPending ? "…" : linked.length}</span>
        </h3>
        {indexPending ? (
          <p className="panel-empty">{tr("Поиск ссылок…", "Finding links…")}</p>
        ) : linked.length === 0 ? (
          <p className="panel-empty">{translate(language, "noBacklinks")}</p>
        ) : (
          <ul className="panel-list">
            {linked.slice(0, linkedLimit).map((link) => (
              <li key={`${link.sourcePath}:${link.line}`}>
                <button type="button" className="link-card" onClick={() => onOpenNote(link.sourcePath, link.line)}>
                  <span className="link-card-title">{link.sourceTitle}</span>
                  <span className="link-card-line">L{link.line}</span>
                  <span className="link-card-context">
                    <InlineMarkdown text={link.context} />
                  </span>
                </button>
              </li>
            ))}
          </ul>
        )}
        {!indexPending && linked.length > linkedLimit && (
          <button type="button" className="panel-more" onClick={() => setLinkedLimit((n) => n + LINKS_PAGE)}>
            {tr("Показать ещё", "Show more")}
          </button>
        )}
      </div>

      <div className="links-section unlinked-mentions">
        <h3 className="panel-heading">
          {translate(language, "unlinkedMentions")}
          {cached !== undefined && <span className="panel-count">{cached.length}</span>}
        </h3>
        {characterCount(title.trim()) < 2 ? (
          <p className="panel-empty">
            {tr(
              "Для поиска нужно не менее двух символов в названии.",
              "The title must have at least two characters to search.",
            )}
          </p>
        ) : phase === "running" ? (
          <div className="mention-scan" role="status">
            <span>{tr("Поиск упоминаний…", "Searching for mentions…")}</span>
            <button type="button" className="panel-button mention-cancel" onClick={cancelScan}>
              {tr("Отменить", "Cancel")}
            </button>
          </div>
        ) : (
          <button type="button" className="panel-button mention-find" onClick={() => void startScan()}>
            {scanButton}
          </button>
        )}
        {cached !== undefined &&
          (cached.length === 0 ? (
            <p className="panel-empty">{translate(language, "noUnlinked")}</p>
          ) : (
            <ul className="panel-list mention-list">
              {cached.map((mention) => (
                <li key={`${mention.source_path}:${mention.line}`} className="mention-item">
                  <div className="mention-head">
                    <button type="button" className="panel-row mention-source" onClick={() => onOpenNote(mention.source_path, mention.line)}>
                      {mention.source_title}
                    </button>
                    <button type="button" className="panel-button mention-link" onClick={() => void linkMention(mention)}>
                      {translate(language, "linkAction")}
                    </button>
                  </div>
                  <p className="link-card-context">
                    <InlineMarkdown text={mention.context} />
                  </p>
                </li>
              ))}
            </ul>
          ))}
      </div>

      <div className="links-section outgoing-links">
        <h3 className="panel-heading">
          {translate(language, "outgoingLinks")}
          <span className="panel-count">{outgoing.length}</span>
        </h3>
        {outgoing.length === 0 ? (
          <p className="panel-empty">{translate(language, "noOutgoing")}</p>
        ) : (
          <ul className="panel-list">
            {outgoing.slice(0, outgoingLimit).map((link, index) => {
              const resolved = resolver?.resolve(link.target) ?? null;
              return (
                <li key={`${link.line}:${index}`}>
                  <button
                    type="button"
                    className={`panel-row outgoing-link${resolved ? " resolved" : ""}`}
                    title={resolved ? resolved.path : undefined}
                    onClick={() => void openOutgoing(link.target)}
                  >
                    {link.target}
                  </button>
                </li>
              );
            })}
          </ul>
        )}
        {outgoing.length > outgoingLimit && (
          <button type="button" className="panel-more" onClick={() => setOutgoingLimit((n) => n + LINKS_PAGE)}>
            {tr("Показать ещё", "Show more")}
          </button>
        )}
      </div>
    </section>
  );
}
