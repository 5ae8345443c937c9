import { test } from "vitest";
import { TreeFragment } from "@lezer/common";
import { markdownLanguage } from "@codemirror/lang-markdown";
import { parser } from "@lezer/markdown";

function longNote(lines: number) {
  const out = ["---", "title: Long", "---"];
  for (let i = 0; i < lines; i++) {
    switch (i % 10) {
      case 0: out.push(`## Section ${i}`); break;
      case 3: out.push(`- [ ] task ${i} with **bold** and [[Plain]] #tag${i % 7}`); break;
      case 5: out.push(`Paragraph ${i} with _italic_, \`code\`, ==mark== and $x_${i}$ inline.`); break;
      case 7: out.push("> quoted line " + i); break;
      default: out.push(`Line ${i} of ordinary prose, long enough to wrap once in a narrow window, with words.`);
    }
  }
  return out.join("\n") + "\n";
}

test.each([300, 50000, 266398, 600000])("at %i", (at) => {
  const text = longNote(10000);
  for (const [name, p] of [["commonmark", parser], ["cm", markdownLanguage.parser]] as const) {
    let tree = p.parse(text);
    let cur = text;
    let frags = TreeFragment.addTree(tree);
    const times: string[] = [];
    for (let i = 0; i < 5; i++) {
      const pos = at + i;
      cur = cur.slice(0, pos) + "a" + cur.slice(pos);
      frags = TreeFragment.applyChanges(frags, [{ fromA: pos, toA: pos, fromB: pos, toB: pos + 1 }]);
      const t = performance.now();
      tree = p.parse(cur, frags);
      times.push((performance.now() - t).toFixed(1));
      frags = TreeFragment.addTree(tree, frags);
    }
    console.log(at, name, times.join(" "));
  }
});
