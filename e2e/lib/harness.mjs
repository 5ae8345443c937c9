// Test pages of single views, built with the front-end's own Vite and served on lumaret-serve's
// origin under its security policy, so that a view can be driven in Chromium against the real
// back-end before (or besides) the application's workspace mounting it.

import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";
import { launchBrowser, startServe } from "./serve.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const FRONTEND_DIR = path.resolve(here, "../../frontend");

export const CONTENT_TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".ttf": "font/ttf",
  ".svg": "image/svg+xml",
};

// Builds the page whose index.html lies in `root` into `outDir`, to be served under `base`.
export async function buildTestPage({ root, base, outDir, cacheDir }) {
  const vite = path.join(FRONTEND_DIR, "node_modules/vite/dist/node/index.js");
  const plugin = path.join(FRONTEND_DIR, "node_modules/@vitejs/plugin-react/dist/index.js");
  const { build } = await import(pathToFileURL(vite).href);
  const { default: react } = await import(pathToFileURL(plugin).href);
  await build({
    configFile: false,
    root,
    base,
    cacheDir,
    logLevel: "warn",
    plugins: [react()],
    build: { outDir, emptyOutDir: true, assetsInlineLimit: 0, modulePreload: { polyfill: false }, target: "es2020" },
  });
}

// Serves the built page in `dist` under `prefix` on lumaret-serve's own origin, with the
// application's security policy, through the browser context's request routing.
export async function routeTestPage(context, { origin, prefix, dist, policy }) {
  await context.route(
    (url) => url.origin === origin && url.pathname.startsWith(prefix),
    (route) => {
      const relative = new URL(route.request().url()).pathname.slice(prefix.length) || "index.html";
      const file = path.join(dist, relative);
      if (!file.startsWith(dist) || !existsSync(file)) return route.fulfill({ status: 404, body: "" });
      return route.fulfill({
        status: 200,
        headers: {
          "content-type": CONTENT_TYPES[path.extname(file)] ?? "application/octet-stream",
          "content-security-policy": policy,
        },
        body: readFileSync(file),
      });
    },
  );
}

// A suite's single-view test page: the page in `root` built once into a temporary folder, and a
// lumaret-serve of its own on whose origin, under whose security policy, the page is served at
// `prefix`. `context` opens a browser context with the page routed in, `url` is the page's address
// with its query and the server's token, and `stop` ends the server and removes the folder.
export async function startTestPage({ root, prefix, name }) {
  const work = mkdtempSync(path.join(tmpdir(), `lumaret-${name}-`));
  const dist = path.join(work, "page");
  let serve;
  try {
    await buildTestPage({ root, base: prefix, outDir: dist, cacheDir: path.join(work, "vite-cache") });
    serve = await startServe();
    const policy = (await fetch(serve.base + "/")).headers.get("content-security-policy");
    // The page must run under the application's own policy, or a test of what it refuses proves nothing.
    if (!policy?.includes("script-src 'self'")) throw new Error(`lumaret-serve sent no page policy of its own: ${policy}`);
    const route = (context) => routeTestPage(context, { origin: serve.base, prefix, dist, policy });
    return {
      serve,
      work,
      async context(browser, options = {}) {
        const context = await browser.newContext(options);
        await route(context);
        return context;
      },
      url: (query = {}) => `${serve.base}${prefix}index.html?${new URLSearchParams(query)}#token=${serve.token}`,
      async stop() {
        await serve.stop();
        rmSync(work, { recursive: true, force: true });
      },
    };
  } catch (error) {
    await serve?.stop();
    rmSync(work, { recursive: true, force: true });
    throw error;
  }
}

// The hooks of a suite on one test page: before its tests the page is built and served (as
// `startTestPage` does) and a browser launched, and after them both are ended. What the suite
// uses of them is read once the suite has started: `browser`, `serve`, `work`, `context(options)`
// for a browser context with the page routed in, and `url(query)`.
export function testPageSuite(options) {
  let page = null;
  let browser = null;
  before(async () => {
    page = await startTestPage(options);
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await page?.stop();
  });
  return {
    get browser() {
      return browser;
    },
    get serve() {
      return page.serve;
    },
    get work() {
      return page.work;
    },
    context: (contextOptions) => page.context(browser, contextOptions),
    url: (query) => page.url(query),
  };
}

// The interface's texts in `language`, read from its dictionary's one-line entries (`key: "text",`),
// so that a test follows their wording.
export function interfaceTexts(language) {
  const source = readFileSync(path.join(FRONTEND_DIR, "src/i18n", `${language}.ts`), "utf8");
  const texts = {};
  for (const match of source.matchAll(/^\s+(\w+): "((?:[^"\\]|\\.)*)",$/gm)) texts[match[1]] = JSON.parse(`"${match[2]}"`);
  return texts;
}
