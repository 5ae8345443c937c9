// Test pages of single views, built with the front-end's own Vite and served on lumaret-serve's
// origin under its security policy, so that a view can be driven in Chromium against the real
// back-end before (or besides) the application's workspace mounting it.

import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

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
