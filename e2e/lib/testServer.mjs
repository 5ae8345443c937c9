// Drives the scripted HTTP(S) test server of tests/servers from the browser suites: routes with
// their replies, the recorded requests, and a test CA with a certificate for 127.0.0.1 when the
// server must speak TLS.

import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const SERVER = path.resolve(here, "../../tests/servers/http_test_server.py");

// A CA and a server certificate for 127.0.0.1 in a temporary folder.
export function makeTestCertificates() {
  const dir = mkdtempSync(path.join(tmpdir(), "lumaret-e2e-tls-"));
  const file = (name) => path.join(dir, name);
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
  const openssl = (...args) => execFileSync("openssl", args, { stdio: "ignore" });
  openssl("req", "-x509", ...ec, "-keyout", file("ca.key"), "-out", file("ca.pem"), "-days", "2", "-subj", "/CN=Lumaret E2E CA",
    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign");
  openssl("req", ...ec, "-keyout", file("server.key"), "-out", file("server.csr"), "-subj", "/CN=127.0.0.1");
  writeFileSync(file("server.ext"), "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  openssl("x509", "-req", "-in", file("server.csr"), "-CA", file("ca.pem"), "-CAkey", file("ca.key"), "-CAcreateserial",
    "-out", file("server.pem"), "-days", "2", "-extfile", file("server.ext"));
  return { dir, ca: file("ca.pem"), cert: file("server.pem"), key: file("server.key"), remove: () => rmSync(dir, { recursive: true, force: true }) };
}

export async function startTestServer({ tls } = {}) {
  const args = [SERVER];
  if (tls) args.push("--cert", tls.cert, "--key", tls.key);
  const child = spawn("python3", args, { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on("line", (line) => waiting.shift()?.(JSON.parse(line)));
  const next = () => new Promise((resolve) => waiting.push(resolve));
  const { port } = await next();
  // Commands are answered in order, one line each.
  const command = (message) => {
    const answer = next();
    child.stdin.write(JSON.stringify(message) + "\n");
    return answer;
  };
  return {
    port,
    host: `127.0.0.1:${port}`,
    base: `${tls ? "https" : "http"}://127.0.0.1:${port}`,
    route: (routePath, replies) => command({ op: "route", path: routePath, replies }),
    async requests() {
      const { requests } = await command({ op: "requests" });
      return requests.map((request) => ({
        ...request,
        header: (name) => request.headers.find(([key]) => key.toLowerCase() === name.toLowerCase())?.[1],
        body: Buffer.from(request.body_b64, "base64").toString("utf8"),
      }));
    },
    clear: () => command({ op: "clear" }),
    async stop() {
      if (child.exitCode !== null) return;
      const exited = new Promise((resolve) => child.on("exit", resolve));
      child.stdin.end();
      await exited;
    },
  };
}
