// Starts lumaret-serve from the build folder with its own temporary home and XDG folders, and a
// headless Chromium (Debian's, never a downloaded one) driven by playwright-core.

import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const buildDir = process.env.LUMARET_BUILD_DIR || path.resolve(here, "../../build/ci");

export function serveBinary(dir = buildDir) {
  const binary = path.join(dir, "lumaret-serve");
  if (!existsSync(binary)) throw new Error(`lumaret-serve is not built: ${binary}`);
  return binary;
}

function chromiumPath() {
  if (process.env.LUMARET_CHROMIUM) return process.env.LUMARET_CHROMIUM;
  try {
    return execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim();
  } catch {
    return "/usr/bin/chromium";
  }
}

const READY = /^lumaret-serve: (http:\/\/127\.0\.0\.1:(\d+)\/#token=([0-9A-Za-z_-]+))$/;

// Starts lumaret-serve with a fresh temporary home, or with `home` (a folder an earlier run used, so
// that its settings, drafts and caches carry over; the caller removes it). `args` are further
// command-line flags (the update feed's host and CA); `buildDir` starts another build's binary.
export async function startServe(options = {}) {
  const ownHome = !options.home;
  const home = options.home ?? mkdtempSync(path.join(tmpdir(), "lumaret-e2e-"));
  const token = "e2e-" + Math.random().toString(16).slice(2) + Date.now().toString(16);
  const tokenFile = path.join(home, "token");
  writeFileSync(tokenFile, token + "\n");
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, "config"),
    XDG_DATA_HOME: path.join(home, "data"),
    XDG_STATE_HOME: path.join(home, "state"),
    XDG_CACHE_HOME: path.join(home, "cache"),
  };
  const child = spawn(serveBinary(options.buildDir), ["--port", "0", "--token-file", tokenFile, ...(options.args ?? [])], {
    env,
    stdio: ["ignore", "pipe", "inherit"],
  });
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  const ready = await new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error("lumaret-serve did not get ready: " + text)), 60000);
    child.stdout.on("data", (chunk) => {
      text += chunk;
      const line = text.split("\n")[0];
      if (text.includes("\n")) {
        clearTimeout(timer);
        const match = READY.exec(line);
        if (match) resolve({ url: match[1], port: Number(match[2]), token: match[3], line });
        else reject(new Error("unexpected ready line: " + line));
      }
    });
    child.on("exit", (code) => reject(new Error("lumaret-serve ended early with " + code)));
  });
  const base = `http://127.0.0.1:${ready.port}`;
  return {
    ...ready,
    base,
    home,
    exited,
    // A host endpoint, called as the tests' own client with the token.
    post(endpoint, body) {
      return fetch(base + endpoint, {
        method: "POST",
        headers: { Authorization: `Bearer ${ready.token}`, "Content-Type": "application/json" },
        body: body === undefined ? "" : JSON.stringify(body),
      });
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      const result = await exited;
      if (ownHome && !options.keepHome) rmSync(home, { recursive: true, force: true });
      return result;
    },
    // Ends the process at once, as a crash would; the home stays for the next run.
    async kill() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
      return exited;
    },
  };
}

export async function launchBrowser() {
  const args = [];
  // Chromium's sandbox refuses to run as root; as any other user it stays on.
  if (typeof process.getuid === "function" && process.getuid() === 0) args.push("--no-sandbox");
  return chromium.launch({ executablePath: chromiumPath(), headless: true, args });
}
