import { describe, expect, test } from "vitest";
import { Text } from "@codemirror/state";
import { planDecorations, type PlanContext, type PlanItem } from "./decorationPlan";
import { LinkIndex } from "../lib/links";

const index = new LinkIndex([
  { path: "Known.md", title: "Known" },
  { path: "folder/Other.md", title: "Other" },
]);
const context: PlanContext = {
  resolve: (target) => index.resolve(target),
  isAttachment: (target) => /\.(pdf|png)$/i.test(target),
};

// The plan for a text whose cursor is written as "¦" (no cursor: far away, after the text).
function plan(marked: string): { text: string; items: PlanItem[] } {
  const at = marked.indexOf("¦");
  const text = at < 0 ? marked : marked.slice(0, at) + marked.slice(at + 1);
  const cursor = at < 0 ? text.length + 1 : at;
  return { text, items: planDecorations(Text.of(text.split("\n")), [{ from: cursor, to: cursor }], context) };
}

// What a reader sees of the text: hidden ranges removed, widgets as [kind].
function visible(marked: string): string {
  const { text, items } = plan(marked);
  const cuts = items
    .filter((i): i is Extract<PlanItem, { type: "hide" | "widget" }> => i.type === "hide" || i.type === "widget")
    .sort((a, b) => a.from - b.from);
  let out = "";
  let pos = 0;
  for (const cut of cuts) {
    out += text.slice(pos, cut.from) + (cut.type === "widget" ? `[${cut.widget.kind}]` : "");
    pos = Math.max(pos, cut.to);
  }
  return out + text.slice(pos);
}

function marked(marked: string, cls: string): string[] {
  const { text, items } = plan(marked);
  return items.filter((i) => i.type === "mark" && i.cls.includes(cls)).map((i) => (i.type === "mark" ? text.slice(i.from, i.to) : ""));
}

describe("live preview hides markers away from the cursor", () => {
  test.each([
    ["**bold** and *it* and _it2_", "bold and it and it2"],
    ["~~gone~~ ==lit== `code`", "gone lit code"],
    ["## Heading", "Heading"],
    ["> quoted", "quoted"],
    ["see [[Known]] and [[Known|the alias]] and [[Known#Part]]", "see Known and the alias and Known#Part"],
    ["[report](docs/report.pdf)", "report"],
    ["- [ ] task\n- [x] done", "[task] task\n[task] done"],
    ["---", "[rule]"],
    ["$x^2$ and $$y$$", "[math] and [math]"],
    ["![alt](pic.png) ![[Known]] ![[shot.png]]", "[image] [embed] [image]"],
    // Markers inside code spans stay literal.
    ["`**not bold**` #not-a-tag-in-code", "**not bold** #not-a-tag-in-code"],
    // A price is no formula.
    ["costs $5 and $10", "costs $5 and $10"],
  ])("%j reads %j", (text, shown) => {
    expect(visible(text)).toBe(shown);
  });

  test.each([
    ["**bo¦ld** rest", "**bold** rest"],
    ["**bold**¦ rest", "**bold** rest"],
    ["¦## Heading", "## Heading"],
    ["[[Known|ali¦as]]", "[[Known|alias]]"],
    ["$x^¦2$", "$x^2$"],
    ["- [ ¦] task", "- [ ] task"],
  ])("the construct the cursor touches shows its Markdown: %j", (text, shown) => {
    expect(visible(text)).toBe(shown);
  });

  test("only the touched construct is revealed", () => {
    expect(visible("**one¦** and **two**")).toBe("**one** and two");
  });
});

describe("live preview styles", () => {
  test("wiki links are marked resolved or unresolved", () => {
    const text = "[[Known]] [[Missing]] [[folder/other]] [[file.pdf]] [[#Local heading]]";
    expect(marked(text, "cm-lm-resolved")).toEqual(["Known", "folder/other", "file.pdf", "#Local heading"]);
    expect(marked(text, "cm-lm-unresolved")).toEqual(["Missing"]);
  });

  test.each([
    ["#tag at the start", ["#tag"]],
    ["text #nested/tag-1 and #_under", ["#nested/tag-1", "#_under"]],
    ["no C#sharp, no a/#b, no ##double, no #1", []],
    ["(#in-parens) **#bold**", ["#in-parens", "#bold"]],
    ["# heading #tag", ["#tag"]],
    ["[[Note#heading]] and [x](page#anchor)", []],
  ])("tags in %j", (text, tags) => {
    expect(marked(text, "cm-lm-tag")).toEqual(tags);
  });

  test("headings get their level", () => {
    const { items } = plan("# One\n###### Six\n####### seven");
    expect(items.filter((i) => i.type === "line").map((i) => (i.type === "line" ? i.cls : ""))).toEqual([
      "cm-lm-heading cm-lm-h1",
      "cm-lm-heading cm-lm-h6",
    ]);
  });
});

describe("live preview blocks", () => {
  const note = [
    "---",
    "title: x",
    "---",
    "```js",
    "**not bold** [[Known]]",
    "```",
    "```mermaid",
    "graph TD",
    "```",
    "> [!warning] Careful",
    "> body line",
    "> [!tip]",
    "$$",
    "E = mc^2",
    "$$",
    "after",
  ].join("\n");

  test("front matter, code, diagrams, callouts and display maths away from the cursor", () => {
    const { items } = plan(note);
    const widgets = items.filter((i) => i.type === "widget").map((i) => (i.type === "widget" ? i.widget : null));
    expect(widgets).toEqual([
      { kind: "codeCopy", lang: "js", code: "**not bold** [[Known]]" },
      { kind: "mermaid", source: "graph TD" },
      { kind: "callout", type: "warning", title: "Careful", body: "body line", colour: "#f59e0b" },
      { kind: "callout", type: "tip", title: "TIP", body: "", colour: "#10b981" },
      { kind: "math", tex: "E = mc^2", display: true },
    ]);
    // The hidden front matter leaves only the line break that ends it.
    expect(visible(note)).toBe(["", "[codeCopy]", "**not bold** [[Known]]", "", "[mermaid]", "[callout]", "[callout]", "[math]", "after"].join("\n"));
  });

  test("nothing inside fenced code is styled as Markdown", () => {
    expect(marked(note, "cm-lm-strong")).toEqual([]);
    expect(marked(note, "cm-lm-wikilink")).toEqual([]);
  });

  test("a block the cursor is in shows its source", () => {
    const inFront = note.replace("title: x", "title: ¦x");
    expect(visible(inFront).startsWith("---\ntitle: x\n---\n")).toBe(true);
    const inDiagram = note.replace("graph TD", "graph¦ TD");
    // The diagram is edited as code, with its copy button.
    expect(visible(inDiagram)).toContain("```mermaid[codeCopy]\ngraph TD\n```");
    // The fence line shows its language as typed, so the bar after it carries none.
    const bar = plan(inDiagram).items.find((i) => i.type === "widget" && i.widget.kind === "codeCopy" && i.from === i.to);
    expect(bar?.type === "widget" && bar.widget).toMatchObject({ kind: "codeCopy", lang: "" });
    const inMath = note.replace("E = mc^2", "E = ¦mc^2");
    expect(visible(inMath)).toContain("$$\nE = mc^2\n$$");
  });

  test("an unclosed front matter, fence or maths block is not a block", () => {
    expect(visible("---\ntitle: x")).toBe("[rule]\ntitle: x");
    expect(visible("$$\nx")).toBe("$$\nx");
    const open = plan("```mermaid\ngraph TD");
    expect(open.items.some((i) => i.type === "widget" && i.widget.kind === "mermaid")).toBe(false);
  });
});
