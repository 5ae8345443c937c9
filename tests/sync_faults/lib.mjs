// The pieces of the synchronisation soak: a seeded random source, the scripted fault proxy of
// tests/servers driven over its JSON lines, one device (a lumaret-serve process with its own home
// and vault, behind its own proxy), and the reading of vault trees and trashes.

import { spawn } from "node:child_process";
import { existsSync, lstatSync, mkdirSync, readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

import { startServe } from "../../e2e/lib/serve.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const SOURCE = path.resolve(here, "../..");

// A small, well-mixed generator (mulberry32): the same seed gives the same scenario.
export class Random {
  constructor(seed) {
    this.state = seed >>> 0;
  }
  next() {
    this.state = (this.state + 0x6d2b79f5) >>> 0;
    let t = this.state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  }
  int(n) {
    return Math.floor(this.next() * n);
  }
  chance(p) {
    return this.next() < p;
  }
  pick(list) {
    return list[this.int(list.length)];
  }
}

// The fault proxy of tests/servers/dav_fault_proxy.py; its commands are answered in order.
export async function startProxy(upstreamPort) {
  const child = spawn("python3", [path.join(SOURCE, "tests/servers/dav_fault_proxy.py"), "--upstream", `127.0.0.1:${upstreamPort}`], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on("line", (line) => waiting.shift()?.(JSON.parse(line)));
  const next = () => new Promise((resolve) => waiting.push(resolve));
  const { port } = await next();
  let chain = Promise.resolve();
  const command = (message) => {
    // One command at a time, so that each answer meets the command that asked for it.
    const answer = chain.then(() => {
      const reply = next();
      child.stdin.write(JSON.stringify(message) + "\n");
      return reply;
    });
    chain = answer.catch(() => {});
    return answer;
  };
  return {
    port,
    url: `http://127.0.0.1:${port}/dav`,
    rule: (rule) => command({ op: "rule", rule }),
    clearRules: () => command({ op: "clear_rules" }),
    clear: () => command({ op: "clear" }),
    held: async (gate) => (await command({ op: "held", gate })).held,
    release: (gate) => command({ op: "release", gate }),
    async count() {
      return (await command({ op: "requests" })).requests.length;
    },
    async stop() {
      if (child.exitCode !== null) return;
      const exited = new Promise((resolve) => child.on("exit", resolve));
      child.stdin.end();
      await exited;
    },
  };
}

// The files below a folder (dot-named entries left out), each with its text.
export function readTree(root, { dots = false } = {}) {
  const out = new Map();
  const walk = (dir, rel) => {
    if (!existsSync(dir)) return;
    for (const name of readdirSync(dir).sort()) {
      if (!dots && name.startsWith(".")) continue;
      const full = path.join(dir, name);
      const relative = rel ? `${rel}/${name}` : name;
      const stat = lstatSync(full);
      if (stat.isDirectory()) {
        out.set(relative + "/", "<folder>");
        walk(full, relative);
      } else if (stat.isFile()) {
        out.set(relative, readFileSync(full, "utf8"));
      }
    }
  };
  walk(root, "");
  return out;
}

export const TOKEN = /tok-\d+-[a-z]+/g;

export function tokensOf(text) {
  return new Set(text.match(TOKEN) ?? []);
}

// One device: a vault, a home with its settings, a lumaret-serve process (restarted on the same
// folders after a kill) and the proxy in front of the shared server.
export class Device {
  constructor(name, root, proxy, config) {
    this.name = name;
    this.home = path.join(root, name, "home");
    this.vault = path.join(root, name, "vault");
    mkdirSync(this.home, { recursive: true });
    mkdirSync(this.vault, { recursive: true });
    this.proxy = proxy;
    this.config = { ...config, webdav_url: proxy.url };
    this.serve = null;
    this.channel = 0;
    // The progress records of each run's channel, as the page would receive them.
    this.records = new Map();
    this.waiters = [];
  }

  async start() {
    this.serve = await startServe({ home: this.home });
    this.listen(this.serve);
    const opened = await this.call("open_vault", { path: this.vault });
    if ("err" in opened) throw new Error(`${this.name}: open_vault failed: ${opened.err}`);
  }

  // Reads the event stream of the process until it ends.
  listen(serve) {
    (async () => {
      const response = await fetch(`${serve.base}/__host/events?token=${serve.token}`);
      const decoder = new TextDecoder();
      let text = "";
      for await (const chunk of response.body) {
        text += decoder.decode(chunk, { stream: true });
        let end;
        while ((end = text.indexOf("\n")) >= 0) {
          const line = text.slice(0, end);
          text = text.slice(end + 1);
          if (!line.startsWith("data:")) continue;
          const event = JSON.parse(line.slice(5));
          if (event.channel === undefined) continue;
          const list = this.records.get(event.channel) ?? [];
          list.push(typeof event.message === "string" ? JSON.parse(event.message) : event.message);
          this.records.set(event.channel, list);
          for (const wake of this.waiters.splice(0)) wake();
        }
      }
    })().catch(() => {});
  }

  // The channel's records once one of them is the final "finish" record of a run that succeeded,
  // or null when none came within a generous deadline.
  async finished(channel) {
    const deadline = Date.now() + 30_000;
    for (;;) {
      const list = this.records.get(channel) ?? [];
      if (list.some((record) => record.phase === "finish")) return list;
      const left = deadline - Date.now();
      if (left <= 0) return null;
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, left);
        this.waiters.push(() => (clearTimeout(timer), resolve()));
      });
    }
  }

  // Ends the process as a crash would.
  async kill() {
    await this.serve.kill();
    this.serve = null;
  }

  async stop() {
    if (!this.serve) return;
    await this.serve.stop();
    this.serve = null;
  }

  // One command; {ok} or {err}, or {dead} when the process went away meanwhile.
  async call(cmd, args = {}) {
    const serve = this.serve;
    if (!serve) return { dead: true };
    try {
      const response = await serve.post("/__host/invoke", { cmd, args });
      return await response.json();
    } catch (error) {
      return { dead: true, error: String(error) };
    }
  }

  vaultCall(cmd, args = {}) {
    return this.call(cmd, { vaultPath: this.vault, ...args });
  }

  // One run with its progress channel; the answer carries the channel's name.
  async sync() {
    this.channel += 1;
    const channel = `${this.name}-${this.channel}`;
    const answer = await this.vaultCall("sync_vault_now", { config: this.config, progress: { __lumaretChannel: channel } });
    return { ...answer, channel };
  }

  // Every text the trash holds.
  trashTexts() {
    const texts = [];
    for (const [rel, text] of readTree(path.join(this.vault, ".lumaret", "trash"), { dots: true })) {
      if (!rel.endsWith("/") && !rel.endsWith("path.txt")) texts.push(text);
    }
    return texts;
  }
}
