// A real Apache httpd with mod_dav and mod_dav_fs on 127.0.0.1, for the browser suites: the same
// configuration the C++ suites use (tests/support/apache_dav.h): strong entity tags through
// "FileETag Digest", Basic authentication with one test user, the served data, lock database, logs
// and password file in a temporary folder of its own. When the tests run as root, the server's
// children run as "nobody", which owns what they write.
//
// `stop()` and `start()` may be called again: the server comes back on the same port and with the
// same data, as a server that was down for a while would.

import { spawn, execFileSync } from "node:child_process";
import { chmodSync, chownSync, existsSync, mkdirSync, mkdtempSync, readdirSync, lstatSync, rmSync, writeFileSync, readFileSync, lchownSync } from "node:fs";
import net from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";

export const DAV_USER = "tester";
export const DAV_PASSWORD = "s3cret pass";

const MODULES = ["mpm_event", "authn_core", "authz_core", "authn_file", "auth_basic", "authz_user", "dav", "dav_fs", "alias"];
const isRoot = typeof process.geteuid === "function" && process.geteuid() === 0;

function ownTree(target) {
  if (!isRoot) return;
  chownSync(target, 65534, 65534);
  for (const name of readdirSync(target)) {
    const child = path.join(target, name);
    lchownSync(child, 65534, 65534);
    if (lstatSync(child).isDirectory()) ownTree(child);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function accepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: "127.0.0.1", port });
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

export class ApacheDav {
  constructor() {
    this.root = mkdtempSync(path.join(tmpdir(), "lumaret-apache-"));
    // The server's children, another user when the tests run as root, must reach the folders.
    chmodSync(this.root, 0o755);
    for (const sub of ["dav", "lock", "logs", "run"]) mkdirSync(path.join(this.root, sub));
    for (const sub of ["dav", "lock", "run"]) ownTree(path.join(this.root, sub));
    // A low bcrypt cost keeps the check of each request's credentials cheap.
    execFileSync("htpasswd", ["-c", "-b", "-B", "-C", "4", path.join(this.root, "htpasswd"), DAV_USER, DAV_PASSWORD], { stdio: "ignore" });
    chmodSync(path.join(this.root, "htpasswd"), 0o644);
    this.port = 0;
    this.child = null;
  }

  get origin() {
    return `http://127.0.0.1:${this.port}`;
  }

  // The address of the DAV folder, without a trailing slash.
  get davUrl() {
    return `${this.origin}/dav`;
  }

  get data() {
    return path.join(this.root, "dav");
  }

  readFile(relative) {
    return readFileSync(path.join(this.data, relative), "utf8");
  }

  // The access log as it stands, a line a request. Apache writes a line after its reply went out,
  // so a test that has just had a reply waits for the line.
  log() {
    const file = path.join(this.root, "logs", "access.log");
    if (!existsSync(file)) return [];
    return readFileSync(file, "utf8")
      .split("\n")
      .filter((line) => line !== "")
      .map((line) => {
        const [method, target, status] = line.split("\t");
        return { method, path: target, status: Number(status) };
      });
  }

  writeConfig() {
    const r = this.root;
    const lines = [
      `ServerRoot "${r}"`,
      `DefaultRuntimeDir "${r}/run"`,
      `PidFile "${r}/run/httpd.pid"`,
      "ServerName 127.0.0.1",
      `Listen 127.0.0.1:${this.port}`,
      ...MODULES.map((m) => `LoadModule ${m}_module /usr/lib/apache2/modules/mod_${m}.so`),
      ...(isRoot ? ["User nobody", "Group nogroup"] : []),
      "StartServers 1",
      "ServerLimit 2",
      "ThreadsPerChild 16",
      "MaxRequestWorkers 32",
      "KeepAlive On",
      "KeepAliveTimeout 30",
      `ErrorLog "${r}/logs/error.log"`,
      "LogLevel warn",
      'LogFormat "%m\\t%U\\t%>s\\t%{If-Match}i\\t%{If-None-Match}i" dav',
      `CustomLog "${r}/logs/access.log" dav`,
      `DocumentRoot "${r}/dav"`,
      `DAVLockDB "${r}/lock/DAVLock"`,
      `Alias /dav "${r}/dav"`,
      `<Directory "${r}/dav">`,
      "  Dav On",
      "  Options None",
      "  AllowOverride None",
      "  FileETag Digest",
      "  AuthType Basic",
      '  AuthName "Lumaret test"',
      "  AuthBasicProvider file",
      `  AuthUserFile "${r}/htpasswd"`,
      "  Require valid-user",
      "</Directory>",
    ];
    writeFileSync(path.join(r, "httpd.conf"), lines.join("\n") + "\n");
  }

  // Starts the server (on its earlier port when it ran before); another process may take a fresh
  // port before Apache binds it, so a few fresh ports make that harmless.
  async start() {
    if (this.child) return;
    const keep = this.port !== 0;
    for (let attempt = 0; attempt < 8; attempt += 1) {
      if (!keep || attempt > 0) this.port = keep && attempt < 4 ? this.port : await freePort();
      this.writeConfig();
      if (await this.launch()) return;
    }
    throw new Error("Apache did not start: " + readFileSync(path.join(this.root, "logs", "error.log"), "utf8"));
  }

  async launch() {
    const child = spawn("apache2", ["-f", path.join(this.root, "httpd.conf"), "-DFOREGROUND"], { stdio: "ignore" });
    let ended = false;
    const exited = new Promise((resolve) => child.once("exit", () => ((ended = true), resolve())));
    const deadline = Date.now() + 30_000;
    while (Date.now() < deadline) {
      if (ended) return false;
      if (await accepts(this.port)) {
        this.child = child;
        this.exited = exited;
        return true;
      }
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    child.kill("SIGTERM");
    await exited;
    return false;
  }

  async stop() {
    if (!this.child) return;
    const child = this.child;
    this.child = null;
    child.kill("SIGTERM");
    await this.exited;
  }

  async dispose() {
    await this.stop();
    rmSync(this.root, { recursive: true, force: true });
  }
}
