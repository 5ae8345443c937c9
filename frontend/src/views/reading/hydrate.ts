// Fills in what a rendered note could not show at once: formulas (KaTeX, loaded on first use),
// diagrams (mermaid, likewise), images of the vault and embedded notes. Every step shows the source
// (or the reference) until it has something better, and keeps showing it when it fails.
//
// The loaders and caches are the editor's, so a formula, a diagram or an image that live preview
// already drew is not computed or read again.

import { loadAsset } from "../../editor/assetCache";
import { embedSection } from "../../editor/embedSection";
import { loadKatex, renderMathInto } from "../../editor/mathRender";
import { renderDiagram, type DiagramTheme } from "../../editor/mermaidRender";
import { imageFailureText, MERMAID_RENDERING } from "../../editor/texts";
import { sanitizedSvgFragment } from "../../editor/widgets/sanitize";
import { renderNote, type RenderOptions } from "./renderNote";

// An embedded note shows at most this much of its text.
export const READING_EMBED_MAX_CHARS = 600;

export interface HydrateDeps {
  vaultPath: string;
  theme: DiagramTheme;
  readAsset(refPath: string): Promise<string>;
  readNote(path: string): Promise<string>;
  render: RenderOptions;
}

function mathElements(root: ParentNode): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>("[data-lm-tex]"));
}

function hydrateMath(root: ParentNode): void {
  const elements = mathElements(root);
  if (elements.length === 0) return;
  loadKatex().then(
    (katex) => {
      for (const element of elements) {
        if (element.isConnected) renderMathInto(katex, element, element.dataset.lmTex ?? "", element.classList.contains("lm-math-display"));
      }
    },
    () => elements.forEach((element) => element.classList.add("lm-math-error")),
  );
}

function hydrateDiagrams(root: ParentNode, theme: DiagramTheme): void {
  root.querySelectorAll<HTMLElement>("[data-lm-mermaid]").forEach((box) => {
    const code = box.dataset.lmMermaid ?? "";
    box.textContent = MERMAID_RENDERING;
    renderDiagram(theme, code).then(
      (svg) => {
        if (box.isConnected) box.replaceChildren(sanitizedSvgFragment(svg));
      },
      () => {
        const source = document.createElement("pre");
        source.className = "lm-mermaid-error";
        source.textContent = code;
        box.replaceChildren(source);
      },
    );
  });
}

function hydrateImages(root: ParentNode, deps: HydrateDeps): void {
  root.querySelectorAll<HTMLImageElement>("img[data-lm-asset]").forEach((image) => {
    const ref = image.dataset.lmAsset ?? "";
    const fail = () => {
      const failed = document.createElement("span");
      failed.className = "lm-image-failed";
      failed.textContent = imageFailureText(ref);
      image.replaceWith(failed);
    };
    image.addEventListener("error", fail, { once: true });
    loadAsset(deps.vaultPath, ref, (path) => deps.readAsset(path)).then((url) => {
      if (image.isConnected) image.src = url;
    }, fail);
  });
}

function hydrateEmbeds(root: ParentNode, deps: HydrateDeps): void {
  root.querySelectorAll<HTMLElement>("[data-lm-embed]").forEach((box) => {
    const body = box.querySelector<HTMLElement>(".lm-embed-body");
    if (!body) return;
    const path = box.dataset.lmEmbed ?? "";
    const heading = box.dataset.lmHeading ?? null;
    deps.readNote(path).then(
      (text) => {
        if (!box.isConnected) return;
        const section = embedSection(text, heading, READING_EMBED_MAX_CHARS);
        if (section === "") {
          body.textContent = "…";
          return;
        }
        const { fragment } = renderNote(document, section, { ...deps.render, wholeNote: false, embeds: false, tasks: false });
        body.replaceChildren(fragment);
        hydrateMath(body);
        hydrateDiagrams(body, deps.theme);
        hydrateImages(body, deps);
      },
      () => {
        body.textContent = "…";
      },
    );
  });
}

export function hydrate(root: ParentNode, deps: HydrateDeps): void {
  hydrateMath(root);
  hydrateDiagrams(root, deps.theme);
  hydrateImages(root, deps);
  hydrateEmbeds(root, deps);
}
