// Test pages of single views, built with the front-end's own Vite and served on lumaret-serve's
// origin under its security policy, so that a view can be driven in Chromium against the real
// back-end before (or besides) the application's workspace mounting it.

import { existsSync, readFileSync } from "node:fs";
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
