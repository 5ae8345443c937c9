import { useEffect, useState, type ComponentType } from "react";
import { pick } from "../../i18n";
import { useView } from "../app/context";

type Loader<P> = () => Promise<{ default: ComponentType<P> }>;

// A view whose code is loaded on demand: "Loading…" meanwhile, a retry when loading failed, and the
// loaded view reused from then on.
export function lazyView<P extends object>(load: Loader<P>): ComponentType<P> {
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
      </div>
    );
  }
  return LazyView;
}
