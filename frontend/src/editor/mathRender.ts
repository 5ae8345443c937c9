// KaTeX is loaded on first use, with its style sheet, so that a note without mathematics never pays
// for it. It runs with `trust` off (no \href, \url, \includegraphics or HTML extensions reach the
// page) and never throws: a formula it cannot render shows its source.

type Katex = typeof import("katex").default;

let katexPromise: Promise<Katex> | null = null;

export function loadKatex(): Promise<Katex> {
  if (katexPromise === null) {
    katexPromise = Promise.all([import("katex"), import("katex/dist/katex.min.css")]).then(([module]) => module.default);
    katexPromise.catch(() => {
      katexPromise = null;
    });
  }
  return katexPromise;
}

export const KATEX_OPTIONS = { throwOnError: false, trust: false, strict: "ignore", maxExpand: 1000, maxSize: 50 } as const;

export function renderMathInto(katex: Katex, element: HTMLElement, tex: string, display: boolean): void {
  try {
    katex.render(tex, element, { ...KATEX_OPTIONS, displayMode: display });
  } catch {
    element.replaceChildren();
    element.textContent = tex;
    element.classList.add("cm-lm-math-error");
  }
}

export function renderMath(element: HTMLElement, tex: string, display: boolean): void {
  element.textContent = tex;
  loadKatex().then(
    (katex) => renderMathInto(katex, element, tex, display),
    () => element.classList.add("cm-lm-math-error"),
  );
}
