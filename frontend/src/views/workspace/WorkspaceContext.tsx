// What the views inside the frame share besides the controller: the file operations of the tree
// (the note's file-name field and the history dialog use them), the hover preview of wiki links, and
// the link resolution map of the current index snapshot with the tags it knows.

import { createContext, useContext, useEffect, useState } from "react";
import type { NoteMeta } from "../../api/types";
import { LinkIndex, noteLinkMaps } from "../../lib/links";
import type { HoverController } from "../hover/hoverController";
import type { FileOps } from "../tree/fileOps";

export interface WorkspaceServices {
  fileOps: FileOps | null;
  hover: HoverController;
  linkIndex: LinkIndex<NoteMeta>;
  tags: readonly string[];
}

export const WorkspaceContext = createContext<WorkspaceServices | null>(null);

export function useWorkspace(): WorkspaceServices {
  const services = useContext(WorkspaceContext);
  if (!services) throw new Error("views need the workspace");
  return services;
}

const EMPTY_INDEX = new LinkIndex<NoteMeta>([]);

// The resolution map of the index snapshot. An edit that leaves titles, aliases, links and tags alone
// keeps the map (the same object, so that the editors do not redraw their links on every keystroke;
// what it resolves to is the same note, and callers read the rest of a note from the index);
// otherwise it is built again in slices, and the previous map serves meanwhile, so typing in a large
// vault never waits for it.
export function useLinkIndex(notes: readonly NoteMeta[]): LinkIndex<NoteMeta> {
  const [index, setIndex] = useState<LinkIndex<NoteMeta>>(() => noteLinkMaps.peek(notes) ?? EMPTY_INDEX);
  useEffect(() => {
    const keep = (next: LinkIndex<NoteMeta>) => setIndex((prev) => (prev.shape === next.shape ? prev : next));
    const ready = noteLinkMaps.peek(notes);
    if (ready) {
      keep(ready);
      return;
    }
    let alive = true;
    noteLinkMaps.get(notes).then(
      (built) => alive && keep(built),
      // A build abandoned for a newer snapshot is followed by that snapshot's own build.
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, [notes]);
  return index;
}

// The known tags for completion after "#": collected in slices with the map, and the same list as
// long as the map is (tags are part of what the map compares).
export function useKnownTags(index: LinkIndex<NoteMeta>): readonly string[] {
  return index.tags;
}
