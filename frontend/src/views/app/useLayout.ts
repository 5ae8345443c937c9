import { useEffect, useMemo, useState } from "react";
import { NARROW_LAYOUT_QUERY } from "../../state/sidebars";

export function useWindowWidth(): number {
  const [width, setWidth] = useState(() => window.innerWidth);
  useEffect(() => {
    const onResize = () => setWidth(window.innerWidth);
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  return width;
}

export function useNarrowLayout(): boolean {
  // One query list for the component's life: asking for a new one on every render evaluated the
  // query against the window each time, and re-subscribed to it.
  const query = useMemo(() => (typeof window.matchMedia === "function" ? window.matchMedia(NARROW_LAYOUT_QUERY) : null), []);
  const [narrow, setNarrow] = useState(() => query?.matches ?? false);
  useEffect(() => {
    if (!query) return;
    const onChange = () => setNarrow(query.matches);
    query.addEventListener?.("change", onChange);
    return () => query.removeEventListener?.("change", onChange);
  }, [query]);
  return narrow;
}
