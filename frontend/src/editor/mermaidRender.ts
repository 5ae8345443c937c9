// mermaid is large, so it is loaded only when a note shows a diagram. It runs in strict mode (labels
// are sanitised, click handlers and scripts in a diagram are refused) and renders one diagram at a
// time. Rendered SVG is cached by theme and source; an invalid diagram shows its source text.

type Mermaid = typeof import("mermaid").default;

export type DiagramTheme = "dark" | "light";

export const MERMAID_CACHE_LIMIT = 200;
const ID_PREFIX = "lumaret-mmd-";

let mermaidPromise: Promise<Mermaid> | null = null;
let initialisedTheme: DiagramTheme | null = null;
let counter = 0;
let queue: Promise<unknown> = Promise.resolve();
const svgCache = new Map<string, string>();

function load(): Promise<Mermaid> {
  if (mermaidPromise === null) {
    mermaidPromise = import("mermaid").then((module) => module.default);
    mermaidPromise.catch(() => {
      mermaidPromise = null;
    });
  }
  return mermaidPromise;
}

function configure(mermaid: Mermaid, theme: DiagramTheme): void {
  if (initialisedTheme === theme) return;
  mermaid.initialize({
    startOnLoad: false,
    securityLevel: "strict",
    theme: theme === "dark" ? "dark" : "default",
    suppressErrorRendering: true,
  });
  initialisedTheme = theme;
}

function cacheKey(theme: DiagramTheme, source: string): string {
  return theme + "\u0000" + source;
}

export function cachedDiagram(theme: DiagramTheme, source: string): string | undefined {
  return svgCache.get(cacheKey(theme, source));
}

function remember(key: string, svg: string): void {
  svgCache.delete(key);
  svgCache.set(key, svg);
  while (svgCache.size > MERMAID_CACHE_LIMIT) svgCache.delete(svgCache.keys().next().value as string);
}

// The SVG text of a diagram; rejects when mermaid cannot parse or render it.
export function renderDiagram(theme: DiagramTheme, source: string): Promise<string> {
  const key = cacheKey(theme, source);
  const cached = svgCache.get(key);
  if (cached !== undefined) return Promise.resolve(cached);
  const task = queue.then(async () => {
    const again = svgCache.get(key);
    if (again !== undefined) return again;
    const mermaid = await load();
    configure(mermaid, theme);
    const id = ID_PREFIX + ++counter;
    try {
      const { svg } = await mermaid.render(id, source);
      remember(key, svg);
      return svg;
    } finally {
      // A failed render can leave its scratch element behind in the document.
      document.getElementById(id)?.remove();
      document.getElementById("d" + id)?.remove();
    }
  });
  queue = task.catch(() => undefined);
  return task;
}
