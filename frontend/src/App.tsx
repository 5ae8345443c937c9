import { useEffect, useState } from "react";
import { appApi, errorText, isNativeMode } from "./api/appApi";
import { translate, type Language } from "./i18n";
import { installCloseFlow } from "./state/windowClose";

const PRODUCT_NAME = "Lumaret";

export function App() {
  const [language] = useState<Language>("ru");
  const [version, setVersion] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const native = isNativeMode();

  useEffect(() => {
    if (!native) return;
    let alive = true;
    appApi.getAppVersion().then(
      (v) => {
        if (!alive) return;
        setVersion(v);
        // The window's smoke test reads the document title to see that a command went round.
        document.title = `${PRODUCT_NAME} ${v}`;
      },
      (e) => alive && setError(errorText(e)),
    );
    const closeFlow = installCloseFlow({
      onCloseRequested: appApi.onWindowCloseRequested,
      destroyWindow: appApi.destroyWindow,
      onError: (e) => setError(errorText(e)),
    });
    return () => {
      alive = false;
      void closeFlow.then((unlisten) => unlisten());
    };
  }, [native]);

  useEffect(() => {
    if (!native) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "F11" || event.repeat) return;
      event.preventDefault();
      appApi
        .isFullscreen()
        .then((on) => appApi.setFullscreen(!on))
        .catch((e) => setError(errorText(e)));
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [native]);

  if (!native) {
    return <p className="splash">{translate(language, "openThroughApp")}</p>;
  }
  return (
    <main className="splash">
      <h1>{PRODUCT_NAME}</h1>
      <p className="muted" id="app-version">
        {version === null ? translate(language, "loading") : translate(language, "version", { version })}
      </p>
      {error !== null && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
    </main>
  );
}
