// The generated vault of the graph's large-vault test and benchmark.

import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";

const NOTE_COUNT = 20000;
const ORPHANS = 400;
const GHOSTS = 300;

// Notes in 50 folders, tagged, each linking to two others; every 25th note also links to one of 300
// missing targets; a few hundred orphans link nowhere and are linked by nobody.
export function writeLargeVault(root) {
  const name = (i) => `n${String(i).padStart(5, "0")}`;
  const linked = NOTE_COUNT - ORPHANS;
  for (let i = 0; i < NOTE_COUNT; i += 1) {
    const folder = path.join(root, `f${String(i % 50).padStart(2, "0")}`);
    if (i < 50) mkdirSync(folder, { recursive: true });
    let body = `---\ntags: [t${i % 20}/s${i % 3}]\n---\n# Note ${i}\n`;
    if (i < linked) {
      body += `See [[${name((i * 7 + 1) % linked)}]] and [[${name((i * 13 + 5) % linked)}]].\n`;
      if (i % 25 === 0) body += `Later: [[ghost ${(i / 25) % GHOSTS}]]\n`;
    }
    writeFileSync(path.join(folder, `${name(i)}.md`), body);
  }
  return NOTE_COUNT + GHOSTS;
}

// The small vault of the graph's own suites: a hub with links to notes that link on, a missing
// target and one orphan.
export const SMALL_GRAPH = {
  "Hub.md": "[[Alpha]] [[Beta]] [[Gamma]] [[Missing note]]\n",
  "Alpha.md": "[[Beta]]\n",
  "Beta.md": "text\n",
  "Gamma.md": "[[Delta]]\n",
  "Delta.md": "text\n",
  "Lone.md": "no links\n",
};
