// An image opened in a tab: shown fitted to the pane, or at its actual size, with a button that
// copies the embed code for a note.
//
// Props (the workspace mounts one per image tab):
//   vaultPath, path    the open vault and the image's vault-relative path.
//   language           "ru" or "en".
//   readAsset(ref)     a data URL for the image (`read_asset_data_url`).

import { useEffect, useRef, useState } from "react";
import { errorText } from "../../api/appApi";
import { loadAsset } from "../../editor/assetCache";
import { COPY_FEEDBACK_MS } from "../../editor/widgets/codeCopy";
import { translate } from "../../i18n";
import { fileName } from "../../lib/paths";
import "./image.css";

export interface ImageTabProps {
  vaultPath: string;
  path: string;
  language: string;
  readAsset(refPath: string): Promise<string>;
}

type Loaded = { state: "loading" } | { state: "ready"; url: string } | { state: "failed"; message: string };

export function embedCode(path: string): string {
  return "![[" + path + "]]";
}

export function ImageTab({ vaultPath, path, language, readAsset }: ImageTabProps) {
  const [loaded, setLoaded] = useState<Loaded>({ state: "loading" });
  const [actual, setActual] = useState(false);
  const [copied, setCopied] = useState(false);
  const read = useRef(readAsset);
  read.current = readAsset;

  useEffect(() => {
    let alive = true;
    setLoaded({ state: "loading" });
    setActual(false);
    loadAsset(vaultPath, path, (ref) => read.current(ref)).then(
      (url) => alive && setLoaded({ state: "ready", url }),
      (error) => alive && setLoaded({ state: "failed", message: errorText(error) }),
    );
    return () => {
      alive = false;
    };
  }, [vaultPath, path]);

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPY_FEEDBACK_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  const copy = () => {
    navigator.clipboard?.writeText(embedCode(path)).then(
      () => setCopied(true),
      () => undefined,
    );
  };

  const t = (key: "zoomActual" | "zoomFit" | "copyEmbedCode" | "helpCopied") => translate(language, key);
  return (
    <div className="lm-image-tab">
      <div className="lm-image-toolbar">
        <span className="lm-image-name">{fileName(path)}</span>
        <button type="button" onClick={() => setActual(!actual)} disabled={loaded.state !== "ready"}>
          {actual ? t("zoomFit") : t("zoomActual")}
        </button>
        <button type="button" onClick={copy}>
          {copied ? t("helpCopied") : t("copyEmbedCode")}
        </button>
      </div>
      <div className={`lm-image-stage${actual ? " actual" : ""}`}>
        {loaded.state === "ready" && (
          <img src={loaded.url} alt={fileName(path)} className={actual ? "actual" : "fit"} onClick={() => setActual(!actual)} />
        )}
        {loaded.state === "failed" && (
          <p className="lm-image-error" role="alert">
            {loaded.message}
          </p>
        )}
      </div>
    </div>
  );
}
