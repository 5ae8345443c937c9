import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The page is served under a strict Content-Security-Policy (no inline scripts), so the build must
// emit only external module scripts: no inlined assets that carry code, no inline module preload.
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    // The C++ build passes its own output folder so that several build folders never share one.
    outDir: process.env.LUMARET_DIST_DIR || "dist",
    emptyOutDir: true,
    target: "es2020",
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    // A test waits for what it needs, never for a fixed time; this ceiling only ends a test that
    // would hang, and on a loaded machine loading the editor in jsdom alone can take several seconds.
    testTimeout: 30000,
  },
});
