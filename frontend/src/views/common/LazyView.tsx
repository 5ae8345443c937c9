import { useEffect, useState, type ComponentType } from "react";
import { pick } from "../../i18n";
import { useView } from "../app/context";
import { HoldReveals } from "./Deferred";

type Loader<P> = () => Promise<{ default: ComponentType<P> }>;

// Loads a large view's libraries one after the other, each in a task of its own, before the view
// itself: the browser evaluates a module with everything it imports in one go, and the editor's
// libraries together would hold the page for longer than a frame.
export function inStages<T>(stages: ReadonlyArray<() => Promise<unknown>>, last: () => Promise<T>): () => Promise<T> {
  return async () => {
    for (const stage of stages) {
      await stage();
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    return last();
  };
}

// A view loaded on demand, whose loading may also be started ahead of its first showing.
export type LazyComponent<P> = ComponentType<P> & { preload(): void };

// A view whose code is loaded on demand: "Loading…" meanwhile, a retry when loading failed, and the
// loaded view reused from then on.
export function lazyView<P extends object>(load: Loader<P>): LazyComponent<P> {
  let loaded: ComponentType<P> | null = null;
  let pending: Promise<ComponentType<P>> | null = null;
  const start = () => {
    pending ??= load().then(
      (module) => (loaded = module.default),
      (error) => {
        pending = null;
        throw error;
      },
    );
    return pending;
  };

  function LazyView(props: P) {
    const { language } = useView();
    const [view, setView] = useState<ComponentType<P> | null>(() => loaded);
    const [failed, setFailed] = useState(false);
    const [attempt, setAttempt] = useState(0);
    useEffect(() => {
      if (view) return;
      let alive = true;
      start().then(
        (component) => alive && setView(() => component),
        () => alive && setFailed(true),
      );
      return () => {
        alive = false;
      };
    }, [view, attempt]);
    if (view) {
      const View = view;
      return <View {...props} />;
    }
    if (failed) {
      return (
        <div className="lazy-view failed" role="alert">
          <p>{pick(language, "Не удалось загрузить раздел", "Could not load view")}</p>
          <button
            type="button"
            onClick={() => {
              setFailed(false);
              setAttempt((n) => n + 1);
            }}
          >
            {pick(language, "Повторить", "Retry")}
          </button>
        </div>
      );
    }
    return (
      <div className="lazy-view" role="status">
        {pick(language, "Загрузка…", "Loading…")}
        <HoldReveals />
      </div>
    );
  }
  // A failed preload is not reported: the view's own showing loads again and offers the retry.
  return Object.assign(LazyView, { preload: () => void start().catch(() => undefined) });
}
