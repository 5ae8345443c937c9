#!/usr/bin/env node
// Synchronisation under faults: two or three devices (lumaret-serve processes, each with its own
// home and vault) on one Apache folder, each behind its own fault proxy. A seeded random scenario
// edits, creates, deletes, renames and moves through the commands and directly on disk while a
// device is stopped, and synchronises one device after another or several at once, with server
// errors, cut and slowed connections, deletion-log races, Apache restarts, kills of a syncing
// device and, under E2E, a server file with flipped bytes. Runs may fail with the texts the
// synchronisation gives for such faults, and are run again later.
//
// After every round and at the end it checks that every token line ever written is still in a note,
// a conflict copy or a trash, that a token found only in a trash was deleted or discarded there on
// purpose, and that the sync state of a killed device reads back healthy; at the end, with the
// faults stopped and every conflict resolved, that all vaults and the server hold the same files
// and that each device's last run moved nothing.
//
//   node tests/sync_faults/soak.mjs [--seed N] [--rounds N] [--devices 2|3] [--e2e] [--self-test]
//
// The seed is printed first; the same seed replays the same scenario. --self-test lets a rogue
// writer overwrite a server file without any precondition and expects the nothing-lost check to
// report the tokens it destroyed.

import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, unlinkSync, writeFileSync, appendFileSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

import { ApacheDav, DAV_PASSWORD, DAV_USER } from "../servers/apache_dav.mjs";
import { Device, Random, SOURCE, readTree, startProxy, tokensOf } from "./lib.mjs";

const REMOTE_DIR = "Soak";
const PASSPHRASE = "soak passphrase";

// The failures a run may end with while faults are active: retry advice and busy servers,
// transport errors, races with other devices, and a payload that does not decrypt.
const ACCEPTED = [
  /^Vault sync is busy\. Retry when it finishes\.$/,
  / returned HTTP 50[234]$/,
  /^WebDAV HTTP 50[234]$/,
  /^PUT \.lumaret_tombstones\.json returned HTTP 412 after 4 attempts\. /,
  / changed during sync\. Retry to merge changes\.$/,
  /^Local sync state changed during transfer\. Retry to merge changes\.$/,
  /^WebDAV did not supply a strong ETag\. /,
  /^(PROPFIND|MKCOL) failed: /,
  /^(GET|PUT|DELETE) .+ failed: /,
  /^Read bytes .+ failed: /,
  /^Failed to read PROPFIND XML: /,
  /^E2E decryption failed: wrong passphrase or corrupted data$/,
  /^WebDAV file disappeared during sync: /,
  /^Incomplete WebDAV listing for .+\. Retry sync\.$/,
  /^File changed during scan\. Retry sync\.$/,
];
// Only where another writer worked on the same server file meanwhile.
const RACE = /^(PUT|DELETE) .+ returned HTTP 412$/;

function parseArgs(argv) {
  const options = { seed: Date.now() % 1_000_000_007, rounds: 30, devices: 2, e2e: false, selfTest: false, keep: false };
  for (let i = 0; i < argv.length; i += 1) {
    const arg = argv[i];
    if (arg === "--seed") options.seed = Number(argv[++i]);
    else if (arg === "--rounds") options.rounds = Number(argv[++i]);
    else if (arg === "--devices") options.devices = Number(argv[++i]);
    else if (arg === "--e2e") options.e2e = true;
    else if (arg === "--self-test") options.selfTest = true;
    else if (arg === "--keep") options.keep = true;
    else throw new Error(`unknown argument ${arg}`);
  }
  return options;
}

const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

class Finding extends Error {}

class Soak {
  constructor(options) {
    this.options = options;
    this.random = new Random(options.seed);
    this.round = 0;
    this.nextToken = 0;
    this.nextName = 0;
    // Every token written: where and when, and whether it may be gone or found only in a trash.
    this.tokens = new Map();
    this.events = [];
    this.stats = { runs: 0, ok: 0, failures: new Map(), kills: 0, restarts: 0, conflictsMade: 0, conflictsResolved: 0, faults: new Map() };
  }

  where(device) {
    return `seed ${this.options.seed}, round ${this.round}${device ? `, device ${device.name}` : ""}`;
  }

  fail(text, device) {
    throw new Finding(`FINDING (${this.where(device)}): ${text}\nlast steps:\n  ${this.events.join("\n  ")}`);
  }

  count(map, key) {
    map.set(key, (map.get(key) ?? 0) + 1);
    if (map === this.stats.faults) this.log(key);
  }

  // What the current round did, shown with a finding.
  log(text) {
    this.events.push(`${this.round}: ${text}`);
    if (this.events.length > 60) this.events.shift();
  }

  async setUp() {
    this.root = mkdtempSync(path.join(tmpdir(), "lumaret-soak-"));
    this.apache = new ApacheDav();
    await this.apache.start();
    const config = {
      enabled: true,
      provider: "webdav",
      auto_sync_on_open: false,
      auto_sync_on_save: false,
      sync_attachments: false,
      auto_sync_interval_min: 0,
      webdav_preset: "custom",
      webdav_remote_dir: REMOTE_DIR,
      webdav_username: DAV_USER,
      webdav_password: DAV_PASSWORD,
      e2e_enabled: this.options.e2e,
      e2e_passphrase: this.options.e2e ? PASSPHRASE : "",
    };
    this.devices = [];
    for (let i = 0; i < this.options.devices; i += 1) {
      const proxy = await startProxy(this.apache.port);
      const device = new Device(String.fromCharCode(97 + i), this.root, proxy, config);
      await device.start();
      this.devices.push(device);
    }
  }

  async tearDown() {
    for (const device of this.devices ?? []) {
      await device.stop().catch(() => {});
      await device.proxy.stop().catch(() => {});
    }
    await this.apache?.dispose();
    if (this.root && !this.options.keep) rmSync(this.root, { recursive: true, force: true });
  }

  // ----- the device's own changes -----

  token(device) {
    const token = `tok-${this.nextToken++}-${device.name}`;
    this.tokens.set(token, { device: device.name, round: this.round, mayBeGone: false, mayBeTrashed: false });
    return token;
  }

  notes(device) {
    return [...readTree(device.vault).keys()].filter((rel) => rel.endsWith(".md"));
  }

  folders(device) {
    return [...readTree(device.vault).keys()].filter((rel) => rel.endsWith("/")).map((rel) => rel.slice(0, -1));
  }

  conflictPaths(device) {
    const file = path.join(device.vault, ".lumaret", "conflicts.json");
    const paths = new Set();
    if (existsSync(file)) for (const entry of JSON.parse(readFileSync(file, "utf8"))) paths.add(entry.original).add(entry.copy);
    return paths;
  }

  // What a deletion of `rel` (a note or a folder) on this device throws away on purpose.
  markDeleted(device, rel, how) {
    for (const [file, text] of readTree(device.vault)) {
      if (file === rel || file.startsWith(rel + "/")) {
        for (const token of tokensOf(text)) {
          const entry = this.tokens.get(token);
          if (!entry) continue;
          if (how === "trash") entry.mayBeTrashed = true;
          else entry.mayBeGone = true;
        }
      }
    }
  }

  newPath(device) {
    const folders = this.folders(device).filter((f) => !f.includes("(conflict"));
    const name = `n${this.nextName++}.md`;
    return folders.length && this.random.chance(0.5) ? `${this.random.pick(folders)}/${name}` : name;
  }

  async command(device, cmd, args) {
    if (!cmd.startsWith("list_") && !cmd.startsWith("read_")) this.log(`${device.name} ${cmd} ${JSON.stringify(args).slice(0, 120)}`);
    const answer = await device.vaultCall(cmd, args);
    if ("err" in answer) this.fail(`${cmd} ${JSON.stringify(args)} failed: ${answer.err}`, device);
    return answer.ok;
  }

  async change(device) {
    const notes = this.notes(device);
    const kind = notes.length === 0 ? "create_note" : this.random.pick(["edit", "edit", "edit", "create_note", "create_folder", "delete", "rename", "move", "delete_folder"]);
    if (kind === "edit") {
      const rel = this.random.pick(notes);
      const text = readFileSync(path.join(device.vault, rel), "utf8");
      await this.command(device, "write_note", { relPath: rel, content: `${text}${this.token(device)}\n` });
    } else if (kind === "create_note") {
      const rel = this.newPath(device);
      await this.command(device, "create_note", { relPath: rel, content: `${this.token(device)}\n` });
    } else if (kind === "create_folder") {
      await this.command(device, "create_folder", { relPath: `F${this.nextName++}` });
    } else if (kind === "delete") {
      const rel = this.random.pick(notes);
      this.markDeleted(device, rel, "trash");
      await this.command(device, "delete_entry", { relPath: rel });
    } else if (kind === "delete_folder") {
      const folders = this.folders(device);
      if (!folders.length) return;
      const rel = this.random.pick(folders);
      this.markDeleted(device, rel, "trash");
      await this.command(device, "delete_entry", { relPath: rel });
    } else {
      // A file of a registered conflict stays where it is until the pair is resolved.
      const registered = this.conflictPaths(device);
      const movable = notes.filter((rel) => !registered.has(rel));
      if (!movable.length) return;
      const rel = this.random.pick(movable);
      const target = kind === "rename" ? path.posix.join(path.posix.dirname(rel), `r${this.nextName++}.md`) : this.newPath(device);
      // The other devices meet the move as a deletion of the old path.
      this.markDeleted(device, rel, "trash");
      const affected = await this.command(device, "rename_entry", { oldRelPath: rel, newRelPath: target, updateLinks: true, previewOnly: true });
      await this.command(device, "rename_entry", { oldRelPath: rel, newRelPath: target, updateLinks: true, approvedFiles: affected });
    }
  }

  // Another program's changes while the device's process is stopped.
  async changeOnDisk(device) {
    await device.stop();
    this.count(this.stats.faults, "disk changes while stopped");
    const notes = this.notes(device);
    if (notes.length) {
      const rel = this.random.pick(notes);
      appendFileSync(path.join(device.vault, rel), `${this.token(device)}\n`);
    }
    const created = this.newPath(device);
    mkdirSync(path.dirname(path.join(device.vault, created)), { recursive: true });
    writeFileSync(path.join(device.vault, created), `${this.token(device)}\n`);
    const left = this.notes(device).filter((rel) => rel !== created);
    if (left.length && this.random.chance(0.5)) {
      const rel = this.random.pick(left);
      // Gone outside the application: tokens no synchronisation carried yet may be lost with it,
      // and those it did carry end in other devices' trashes.
      this.markDeleted(device, rel, "gone");
      this.markDeleted(device, rel, "trash");
      unlinkSync(path.join(device.vault, rel));
    }
    await device.start();
  }

  // ----- runs and faults -----

  async settle(device, promise, { raced = false } = {}) {
    const answer = await promise;
    this.stats.runs += 1;
    this.log(`${device.name} sync${raced ? " (alongside others)" : ""}: ${answer.dead ? "killed" : "ok" in answer ? answer.ok.message : answer.err}`);
    if (answer.dead) return answer;
    if ("ok" in answer) {
      this.stats.ok += 1;
      // The page is shown where the run is: it starts scanning and ends with "finish".
      const records = await device.finished(answer.channel);
      if (!records) this.fail(`the progress channel of a run that succeeded never reported its finish`, device);
      if (records[0].phase !== "scan") this.fail(`the first progress record is ${JSON.stringify(records[0])}`, device);
      this.stats.conflictsMade += answer.ok.conflicts?.length ?? 0;
      return answer;
    }
    const text = String(answer.err);
    if (!ACCEPTED.some((pattern) => pattern.test(text)) && !(raced && RACE.test(text))) {
      this.fail(`run failed with an unexpected text: ${text}`, device);
    }
    this.count(this.stats.failures, text.replace(/: .*$/, ": …").replace(/^(GET|PUT|DELETE) \S+/, "$1 {path}"));
    return answer;
  }

  // A proxy rule for one random request of the device's next run: the index of that request.
  randomSkip() {
    return this.random.int(12);
  }

  // Starts a run and waits for the request held at `gate`, or for the run's end when it never
  // reaches that request; then `onHeld` acts (the run is stopped at the gate meanwhile).
  async runHeldAt(device, gate, onHeld, options = {}) {
    let settled = false;
    const run = device.sync().then((answer) => ((settled = true), answer));
    let held = false;
    while (!settled) {
      if (await device.proxy.held(gate)) {
        held = true;
        break;
      }
      await wait(5);
    }
    if (held) await onHeld();
    await device.proxy.release(gate);
    const answer = await this.settle(device, run, options);
    await device.proxy.clearRules();
    return { answer, held };
  }

  async checkState(device) {
    for (const name of ["sync_state.json", "conflicts.json"]) {
      const file = path.join(device.vault, ".lumaret", name);
      if (!existsSync(file)) continue;
      try {
        JSON.parse(readFileSync(file, "utf8"));
      } catch (error) {
        this.fail(`${name} does not parse after a kill: ${error}`, device);
      }
    }
    const health = await device.vaultCall("sync_state_health");
    if ("err" in health) this.fail(`sync_state_health failed: ${health.err}`, device);
    if (health.ok !== null) this.fail(`sync_state_health after a kill: ${JSON.stringify(health.ok)}`, device);
  }

  async killDuringRun(device, atRequest) {
    this.stats.kills += 1;
    if (atRequest) {
      // At a request the proxy counts: the device is killed while that request waits.
      this.count(this.stats.faults, "kill at a request");
      const gate = `kill-${this.round}-${device.name}`;
      await device.proxy.rule({ path_prefix: `/dav/`, skip: this.randomSkip(), times: 1, hold: gate });
      await this.runHeldAt(device, gate, () => device.kill());
    } else {
      this.count(this.stats.faults, "kill at a random moment");
      const run = device.sync();
      await wait(this.random.int(400));
      await device.kill();
      await this.settle(device, run);
    }
    if (device.serve) await device.kill();
    await device.proxy.clearRules();
    await device.start();
    this.stats.restarts += 1;
    await this.checkState(device);
  }

  async restartServerDuringRun(device) {
    this.count(this.stats.faults, "Apache restart during a run");
    const gate = `restart-${this.round}-${device.name}`;
    await device.proxy.rule({ path_prefix: `/dav/`, skip: this.randomSkip(), times: 1, hold: gate });
    const { held } = await this.runHeldAt(device, gate, () => this.apache.stop());
    if (!held) await this.apache.stop();
    await this.apache.start();
  }

  // `after`: the Retry-After value, null for none; a long one is not waited for.
  async busyServer(device, after) {
    const status = this.random.pick([502, 503, 504]);
    this.count(this.stats.faults, `${status} with Retry-After ${after ?? "absent"}`);
    const headers = after === null ? [] : [["Retry-After", after]];
    await device.proxy.rule({ path_prefix: "/dav/", skip: this.random.int(8), times: 1 + this.random.int(2), reply: { status, body: "busy", headers } });
    await this.settle(device, device.sync());
    await device.proxy.clearRules();
  }

  async brokenConnection(device, kind) {
    this.count(this.stats.faults, `dropped connection (${kind})`);
    const rule =
      kind === "cut answer"
        ? { path_prefix: "/dav/", skip: this.random.int(6), times: 1, cut_response_after: this.random.int(40) }
        : kind === "lost answer"
          ? { method: "PUT", path_prefix: "/dav/", times: 1, drop_response: true }
          : { method: "PUT", path_prefix: "/dav/", times: 1, cut_request_after: 3 };
    await device.proxy.rule(rule);
    await this.settle(device, device.sync());
    await device.proxy.clearRules();
  }

  async slowServer(device) {
    this.count(this.stats.faults, "slowed answers");
    await device.proxy.rule({ path_prefix: "/dav/", skip: this.random.int(6), times: 2, delay_ms: 1000 + this.random.int(1500) });
    await this.settle(device, device.sync());
    await device.proxy.clearRules();
  }

  // Another device changes the deletion log between this device's read and its store.
  async logRace(device, other) {
    this.count(this.stats.faults, "deletion-log race (412)");
    for (const d of [device, other]) {
      const notes = this.notes(d);
      if (notes.length) {
        const rel = this.random.pick(notes);
        this.markDeleted(d, rel, "trash");
        await this.command(d, "delete_entry", { relPath: rel });
      }
    }
    const gate = `log-${this.round}-${device.name}`;
    await device.proxy.rule({ method: "PUT", path: `/dav/${REMOTE_DIR}/.lumaret_tombstones.json`, times: 1, hold: gate });
    await this.runHeldAt(device, gate, () => this.settle(other, other.sync(), { raced: true }), { raced: true });
  }

  // Under E2E: a server file with flipped bytes must stop a run that reads it, and nothing of it
  // may reach the vault; the original bytes go back afterwards.
  async tamper(device) {
    const files = [...readTree(path.join(this.apache.data, REMOTE_DIR)).keys()].filter((rel) => rel.endsWith(".md"));
    if (!files.length) return;
    this.count(this.stats.faults, "flipped bytes (E2E)");
    const rel = this.random.pick(files);
    const file = path.join(this.apache.data, REMOTE_DIR, rel);
    const original = readFileSync(file);
    const flipped = Buffer.from(original);
    const at = 8 + this.random.int(flipped.length - 8);
    flipped[at] ^= 0x5a;
    writeFileSync(file, flipped);
    const local = path.join(device.vault, rel);
    const before = existsSync(local) ? readFileSync(local) : null;
    const registered = this.conflictPaths(device).has(rel);
    const answer = await this.settle(device, device.sync());
    // A file of a registered conflict is not read until the pair is resolved; any other is.
    if (!registered && answer.err !== "E2E decryption failed: wrong passphrase or corrupted data") {
      this.fail(`a run over the tampered ${rel} did not stop with the decryption error: ${JSON.stringify(answer)}`, device);
    }
    const after = existsSync(local) ? readFileSync(local) : null;
    if (before !== null && (after === null || !after.equals(before))) {
      this.fail(`${rel} changed locally in a run that read a tampered payload (${JSON.stringify(answer)})`, device);
    }
    if (before === null && after !== null) this.fail(`${rel} was created from a tampered payload`, device);
    writeFileSync(file, original);
  }

  // ----- invariants -----

  // Where each token is now: in a vault file (note or conflict copy) or only in a trash.
  locate() {
    const inNotes = new Set();
    const inTrash = new Set();
    for (const device of this.devices) {
      for (const [rel, text] of readTree(device.vault)) if (!rel.endsWith("/")) for (const t of tokensOf(text)) inNotes.add(t);
      for (const text of device.trashTexts()) for (const t of tokensOf(text)) inTrash.add(t);
    }
    return { inNotes, inTrash };
  }

  checkTokens() {
    const { inNotes, inTrash } = this.locate();
    const lost = [];
    const trashedOnly = [];
    for (const [token, entry] of this.tokens) {
      if (inNotes.has(token)) continue;
      if (inTrash.has(token)) {
        if (!entry.mayBeTrashed) trashedOnly.push(`${token} (written on ${entry.device} in round ${entry.round})`);
        continue;
      }
      if (!entry.mayBeGone) lost.push(`${token} (written on ${entry.device} in round ${entry.round})`);
    }
    if (lost.length) this.fail(`nothing-lost: ${lost.length} token(s) missing everywhere: ${lost.join(", ")}`);
    if (trashedOnly.length) this.fail(`silent overwrite: token(s) only in a trash though nothing deleted them: ${trashedOnly.join(", ")}`);
  }

  // ----- the scenario -----

  async oneRound() {
    const devices = this.devices;
    for (const device of devices) {
      const changes = 1 + this.random.int(3);
      for (let i = 0; i < changes; i += 1) await this.change(device);
      if (this.random.chance(0.15)) await this.changeOnDisk(device);
    }
    const device = this.random.pick(devices);
    const other = devices.find((d) => d !== device);
    const kinds = {
      "kill at a request": () => this.killDuringRun(device, true),
      "kill at a random moment": () => this.killDuringRun(device, false),
      "server restart": () => this.restartServerDuringRun(device),
      "busy, retry soon": () => this.busyServer(device, this.random.pick(["0", "1"])),
      "busy, no advice": () => this.busyServer(device, null),
      "busy, retry much later": () => this.busyServer(device, "120"),
      "cut answer": () => this.brokenConnection(device, "cut answer"),
      "lost answer": () => this.brokenConnection(device, "lost answer"),
      "cut upload": () => this.brokenConnection(device, "cut upload"),
      "slow": () => this.slowServer(device),
      "log race": () => this.logRace(device, other),
    };
    if (this.options.e2e) kinds.tamper = () => this.tamper(device);
    const names = Object.keys(kinds);
    // The first rounds go through every kind once, so that a short run meets each of them.
    const fault = this.round <= names.length ? names[this.round - 1] : this.random.pick([...names, "none", "none", "none"]);
    if (fault !== "none") await kinds[fault]();

    if (this.random.chance(0.4)) {
      // Several devices at once.
      this.count(this.stats.faults, "overlapping runs");
      await Promise.all(devices.map((d) => this.settle(d, d.sync(), { raced: true })));
    } else {
      for (const d of devices) await this.settle(d, d.sync(), { raced: true });
    }
    this.checkTokens();
  }

  async syncUntilDone(device) {
    for (let attempt = 0; attempt < 6; attempt += 1) {
      const answer = await this.settle(device, device.sync());
      if ("ok" in answer) return answer.ok;
    }
    this.fail("no run succeeded six times in a row without faults", device);
  }

  async resolveAll(device) {
    // A pair whose copy is the original of another waits until that one is resolved.
    for (let pass = 0; pass < 8; pass += 1) {
      const listed = await this.command(device, "list_sync_conflicts", {});
      if (!listed.length) return;
      for (const conflict of listed) {
        const detail = await this.command(device, "read_sync_conflict", { id: conflict.id });
        // With one file gone (the user deleted or moved it) only closing the pair is offered.
        const whole = detail.original_hash && detail.copy_hash;
        const choice = whole ? this.random.pick(["both", "copy", "original"]) : "both";
        const args = { id: conflict.id, originalHash: detail.original_hash, copyHash: detail.copy_hash, choice };
        const discarded = choice === "copy" ? conflict.original : choice === "original" ? conflict.copy : null;
        const before = discarded ? tokensOf(readFileSync(path.join(device.vault, discarded), "utf8")) : new Set();
        const answer = await device.vaultCall("resolve_sync_conflict", args);
        if ("err" in answer) {
          if (answer.err === "Resolve the nested conflict on the copy first.") continue;
          this.fail(`resolve_sync_conflict ${JSON.stringify(args)} failed: ${answer.err}`, device);
        }
        // The discarded side went to the trash on purpose.
        for (const token of before) if (this.tokens.has(token)) this.tokens.get(token).mayBeTrashed = true;
        this.stats.conflictsResolved += 1;
      }
    }
    this.fail("conflicts left after eight passes of resolving", device);
  }

  remoteTree() {
    const remote = path.join(this.apache.data, REMOTE_DIR);
    const out = new Map();
    for (const [rel, text] of readTree(remote)) {
      if (rel.endsWith("/")) continue;
      if (!this.options.e2e) {
        out.set(rel, text);
        continue;
      }
      const plain = path.join(this.root, "plain.tmp");
      execFileSync("python3", [path.join(SOURCE, "tests/sync/e2e_verifier.py"), "decrypt", PASSPHRASE, path.join(remote, rel), plain]);
      out.set(rel, readFileSync(plain, "utf8"));
    }
    return out;
  }

  async converge() {
    this.round = "end";
    for (const device of this.devices) await device.proxy.clearRules();
    for (const device of this.devices) await this.syncUntilDone(device);
    // Runs after a resolution may still meet versions from before it and keep them as new pairs;
    // those are resolved in turn until a pass leaves none.
    let last = [];
    for (let turn = 0; turn < 4; turn += 1) {
      for (const device of this.devices) await this.resolveAll(device);
      for (let pass = 0; pass < 4; pass += 1) {
        last = [];
        for (const device of this.devices) last.push((await this.syncUntilDone(device)).message);
        if (pass >= 1 && last.every((m) => m === "WebDAV sync complete (↑0 ↓0 ✕0)")) break;
      }
      let open = 0;
      for (const device of this.devices) open += (await this.command(device, "list_sync_conflicts", {})).length;
      if (open === 0) break;
    }
    last.forEach((message, i) => {
      if (message !== "WebDAV sync complete (↑0 ↓0 ✕0)") this.fail(`last run reports ${message}`, this.devices[i]);
    });
    this.checkTokens();
    // Files only: a folder that never held a file is not carried to the server.
    const [first, ...rest] = this.devices.map((d) => new Map([...readTree(d.vault)].filter(([rel]) => !rel.endsWith("/"))));
    const show = (tree) => JSON.stringify([...tree.keys()]);
    rest.forEach((tree, i) => {
      if (JSON.stringify([...tree]) !== JSON.stringify([...first])) {
        this.fail(`vaults differ: ${this.devices[0].name} ${show(first)} vs ${this.devices[i + 1].name} ${show(tree)}`);
      }
    });
    const files = first;
    const remote = this.remoteTree();
    if (JSON.stringify([...remote]) !== JSON.stringify([...files])) this.fail(`the server differs from the vaults: ${show(remote)} vs ${show(files)}`);
  }

  // The rogue writer: it overwrites a server file without any precondition, destroying the tokens
  // of the version it replaces; the nothing-lost check must report them.
  async selfTest() {
    const [a, b] = this.devices;
    this.round = "self-test";
    await this.command(a, "create_note", { relPath: "Victim.md", content: `${this.token(a)}\n` });
    await this.syncUntilDone(a);
    await this.syncUntilDone(b);
    const text = readFileSync(path.join(a.vault, "Victim.md"), "utf8");
    const victim = `${text}${this.token(a)}\n`;
    await this.command(a, "write_note", { relPath: "Victim.md", content: victim });
    await this.syncUntilDone(a);
    const remote = path.join(this.apache.data, REMOTE_DIR, "Victim.md");
    // Written in place, as a careless client would, so the server's ownership stays as it was.
    writeFileSync(remote, "rogue\n");
    if (this.options.e2e) {
      const plain = path.join(this.root, "rogue.tmp");
      writeFileSync(plain, "rogue\n");
      execFileSync("python3", [path.join(SOURCE, "tests/sync/e2e_verifier.py"), "encrypt", PASSPHRASE, plain, remote]);
    }
    for (const d of this.devices) await this.syncUntilDone(d);
    try {
      this.checkTokens();
    } catch (error) {
      if (error instanceof Finding && error.message.includes("nothing-lost")) return error.message;
      throw error;
    }
    throw new Error("self-test: the rogue writer destroyed tokens and the nothing-lost check did not notice");
  }

  report() {
    const s = this.stats;
    const map = (m) => [...m].map(([k, v]) => `${k}: ${v}`).join("; ") || "none";
    console.log(`runs ${s.runs}, succeeded ${s.ok}, kills ${s.kills}, restarts ${s.restarts}, conflicts made ${s.conflictsMade}, resolved ${s.conflictsResolved}, tokens ${this.tokens.size}`);
    console.log(`faults: ${map(s.faults)}`);
    console.log(`failures by text: ${map(s.failures)}`);
  }
}

async function main() {
  const options = parseArgs(process.argv.slice(2));
  console.log(`sync soak: seed ${options.seed}, ${options.devices} devices, ${options.rounds} rounds, E2E ${options.e2e ? "on" : "off"}${options.selfTest ? ", self-test" : ""}`);
  const soak = new Soak(options);
  let code = 0;
  try {
    await soak.setUp();
    if (options.selfTest) {
      const reported = await soak.selfTest();
      console.log(`self-test: the check reported the rogue writer's damage as expected:\n  ${reported}`);
    } else {
      for (soak.round = 1; soak.round <= options.rounds; soak.round += 1) {
        await soak.oneRound();
        if (soak.round % 25 === 0) console.log(`round ${soak.round}: ${soak.stats.runs} runs, ${soak.tokens.size} tokens`);
      }
      await soak.converge();
      soak.report();
      console.log("sync soak passed");
    }
  } catch (error) {
    soak.report();
    console.error(error instanceof Finding ? error.message : error);
    if (!(error instanceof Finding)) console.error(`(seed ${options.seed}, round ${soak.round})`);
    code = 1;
  } finally {
    await soak.tearDown();
  }
  process.exit(code);
}

main();
