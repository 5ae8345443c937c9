import { describe, expect, it } from "vitest";
import { renderNote, type NoteRef } from "./renderNote";
import { blockForLine } from "./ReadingView";
import { toggleTaskLine } from "./tasks";
import { frontMatterPairs } from "./frontMatterPairs";

const NOTES: NoteRef[] = [
  { path: "Plan.md", title: "Plan" },
  { path: "Folder/Meeting notes.md", title: "Meeting notes" },
];

function resolve(target: string): NoteRef | null {
  const key = target.trim().toLowerCase().replace(/\.md$/, "");
  return NOTES.find((note) => note.title.toLowerCase() === key || note.path.toLowerCase().replace(/\.md$/, "") === key) ?? null;
}

function render(text: string) {
  const { fragment, frontMatter } = renderNote(document, text, { language: "en", resolve });
  const root = document.createElement("div");
  root.append(fragment);
  return { root, frontMatter };
}

// Everything in the rendered tree that could run code or navigate somewhere unexpected.
function activeContent(root: Element): string[] {
  const found: string[] = [];
  root.querySelectorAll("*").forEach((element) => {
    const tag = element.tagName.toLowerCase();
    if (["script", "iframe", "object", "embed", "style", "link", "meta", "base", "form"].includes(tag)) found.push(`<${tag}>`);
    for (const attribute of Array.from(element.attributes)) {
      if (attribute.name.startsWith("on")) found.push(`${tag}[${attribute.name}]`);
      if (["href", "src", "action", "formaction", "xlink:href"].includes(attribute.name) && !/^(?:https?:|mailto:|data:image\/)/i.test(attribute.value)) {
        found.push(`${tag}[${attribute.name}=${attribute.value}]`);
      }
    }
  });
  return found;
}

describe("reading view rendering of hostile notes", () => {
  it.each([
    ["HTML in a heading", "# <img src=x onerror=alert(1)> title", "<img src=x onerror=alert(1)> title"],
    ["a script element", "<script>alert(1)</script>", "<script>alert(1)</script>"],
    ["a script address in a link", "[click](javascript:alert(1))", "[click](javascript:alert(1))"],
    ["a script address in an image", "![x](javascript:alert(1))", "![x](javascript:alert(1))"],
    ["markup in a wiki link", "[[<img src=x onerror=alert(1)>]]", "<img src=x onerror=alert(1)>"],
    ["markup in a wiki alias", '[[Plan|<b onmouseover="alert(1)">x</b>]]', '<b onmouseover="alert(1)">x</b>'],
    ["markup in a tag's neighbourhood", "#tag<svg onload=alert(1)>", "#tag<svg onload=alert(1)>"],
    ["code that closes its element", "```\n</code></pre><script>alert(1)</script>\n```", "</code></pre><script>alert(1)</script>"],
    ["an inline code span", "`<iframe src=javascript:alert(1)>`", "<iframe src=javascript:alert(1)>"],
    ["a callout title and body", "> [!note] <img src=x onerror=alert(1)>\n> <script>alert(2)</script>", "<script>alert(2)</script>"],
    ["an embed of a script address", "![[javascript:alert(1).png]]", ""],
    ["a data address that is not an image", "[x](data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==)", "[x](data:text/html"],
    ["a highlight around markup", "==<img src=x onerror=alert(1)>==", "<img src=x onerror=alert(1)>"],
  ])("shows %s as text and runs nothing", (_name, text, shown) => {
    const { root } = render(text);
    expect(activeContent(root)).toEqual([]);
    expect(root.textContent).toContain(shown);
  });

  it("keeps the note's own placeholder characters from standing in for constructs", () => {
    const { root } = render("a \u00110\u0012 b $x$");
    expect(root.querySelectorAll("[data-lm-tex]")).toHaveLength(1);
    expect(root.textContent).toContain("a \uFFFD0\uFFFD b");
  });
});

describe("reading view rendering", () => {
  it("turns wiki links into links that show their alias, heading or target", () => {
    const { root } = render("[[Plan]] [[plan#Goals]] [[Plan|the plan]] [[Missing]] [[report.pdf]] [[Folder/Meeting notes]]");
    const links = Array.from(root.querySelectorAll<HTMLElement>("a.lm-wikilink"));
    expect(links.map((link) => [link.textContent, link.dataset.lmTarget, link.dataset.lmHeading ?? null, link.classList.contains("lm-unresolved")])).toEqual([
      ["Plan", "Plan", null, false],
      ["plan > Goals", "plan", "Goals", false],
      ["the plan", "Plan", null, false],
      ["Missing", "Missing", null, true],
      ["report.pdf", "report.pdf", null, false],
      ["Folder/Meeting notes", "Folder/Meeting notes", null, false],
    ]);
    expect(links.every((link) => !link.hasAttribute("href"))).toBe(true);
  });

  it("marks tags after the start, a blank or an element, but not inside words, code or links", () => {
    const { root } = render("#start mid #one/two/ C#sharp **bold**#after `#code` [#link](https://x.org) #123\n\n```\n#fenced\n```");
    expect(Array.from(root.querySelectorAll<HTMLElement>("a.lm-tag")).map((tag) => tag.dataset.lmTag)).toEqual(["start", "one/two", "after"]);
  });

  it("shows constructs inside code as written", () => {
    const { root } = render("`[[Plan]] $x$ ==hi==`\n\n    indented [[Plan]] $y$\n\n```\n$$\n[[Plan]]\n- [ ] task\n```");
    const code = Array.from(root.querySelectorAll("code")).map((element) => element.textContent);
    expect(code).toEqual(["[[Plan]] $x$ ==hi==", "indented [[Plan]] $y$\n", "$$\n[[Plan]]\n- [ ] task\n"]);
    expect(root.querySelectorAll(".lm-wikilink, [data-lm-tex], mark, input")).toHaveLength(0);
  });

  it("cuts mathematics, highlights and diagrams out before Markdown can touch them", () => {
    const { root } = render("| a | b |\n|---|---|\n| $x|y$ | ==*hi*== |\n\n$$\n\\frac{a_1}{b_2}\n$$\n\n```mermaid\ngraph TD; A-->B\n```\n\ncost $5 and $10");
    const math = Array.from(root.querySelectorAll<HTMLElement>("[data-lm-tex]")).map((element) => [element.dataset.lmTex, element.tagName]);
    expect(math).toEqual([
      ["x|y", "SPAN"],
      ["\\frac{a_1}{b_2}", "DIV"],
    ]);
    expect(root.querySelectorAll("td")).toHaveLength(2);
    expect(root.querySelector("mark.lm-highlight")?.innerHTML).toBe("<em>hi</em>");
    expect(root.querySelector<HTMLElement>("[data-lm-mermaid]")?.dataset.lmMermaid).toBe("graph TD; A-->B");
    expect(root.querySelector(".lm-reading-body, p:last-child")?.textContent).toBe("cost $5 and $10");
  });

  it("draws callouts in their colour with the body rendered as Markdown", () => {
    const { root } = render("> [!warning] Careful\n> **bold** and [[Plan]]\n> - [ ] inside\n\n> [!custom]\n> text");
    const [warning, custom] = Array.from(root.querySelectorAll<HTMLElement>(".lm-callout"));
    expect(warning.style.getPropertyValue("--lm-callout-colour")).toBe("#f59e0b");
    expect(warning.querySelector(".lm-callout-title")?.textContent).toBe("Careful");
    expect(warning.querySelector("strong")?.textContent).toBe("bold");
    expect(warning.querySelector<HTMLElement>(".lm-wikilink")?.dataset.lmTarget).toBe("Plan");
    expect(warning.querySelector<HTMLInputElement>("input.lm-task")?.dataset.lmLine).toBe("2");
    expect(custom.style.getPropertyValue("--lm-callout-colour")).toBe("#8b5cf6");
    expect(custom.querySelector(".lm-callout-title")?.textContent).toBe("CUSTOM");
  });

  it("shows embeds as images, note boxes or their link text", () => {
    const { root } = render("![[pics/cat.png]]\n\n![[Plan#Goals]]\n\n![[Nowhere]]");
    expect(root.querySelector<HTMLImageElement>("img.lm-image")?.dataset.lmAsset).toBe("pics/cat.png");
    const embed = root.querySelector<HTMLElement>(".lm-embed");
    expect([embed?.dataset.lmEmbed, embed?.dataset.lmHeading, embed?.querySelector(".lm-embed-header")?.textContent]).toEqual(["Plan.md", "Goals", "Plan › Goals"]);
    expect(root.querySelector(".lm-embed-missing")?.textContent).toBe("[[Nowhere]]");
  });

  it("sends web links to a new window and keeps every other link from navigating", () => {
    const { root } = render("[web](https://example.org) <https://b.example> [doc](files/report.pdf) [note](Other%20note.md) [anchor](#part) ![pic](img/a%20b.png) ![remote](https://x.org/i.png)");
    const links = Array.from(root.querySelectorAll<HTMLAnchorElement>("a"));
    expect(links.map((link) => [link.textContent, link.getAttribute("href"), link.getAttribute("target"), link.dataset.lmKind ?? null, link.dataset.lmTarget ?? null])).toEqual([
      ["web", "https://example.org", "_blank", null, null],
      ["https://b.example", "https://b.example", "_blank", null, null],
      ["doc", null, null, "attachment", "./files/report.pdf"],
      ["note", null, null, "url", "Other note.md"],
      ["anchor", null, null, "url", "#part"],
    ]);
    expect(links.slice(0, 2).every((link) => link.rel === "noopener noreferrer")).toBe(true);
    const images = Array.from(root.querySelectorAll<HTMLImageElement>("img"));
    expect(images.map((image) => [image.getAttribute("src"), image.dataset.lmAsset ?? null])).toEqual([
      [null, "img/a b.png"],
      ["https://x.org/i.png", null],
    ]);
  });

  it("gives every code block a copy button with its language", () => {
    const { root } = render("```ts\nconst a = 1;\n```\n\n    plain");
    expect(Array.from(root.querySelectorAll(".lm-codeblock")).map((block) => [block.querySelector(".lm-codeblock-lang")?.textContent, block.querySelector("button")?.textContent])).toEqual([
      ["ts", "Copy"],
      ["", "Copy"],
    ]);
  });

  it("leaves the front matter to the properties card and counts task lines in the whole note", () => {
    const text = "---\ntitle: Plan\ntags: [a, b]\nempty:\n---\n# Heading\n\n- [ ] first\n- [x] second\n  * [ ] nested";
    const { root, frontMatter } = render(text);
    expect(frontMatter).toEqual({ start: 0, end: 4 });
    expect(root.textContent).not.toContain("title");
    expect(frontMatterPairs(text, frontMatter)).toEqual([
      ["title", "Plan"],
      ["tags", "a, b"],
      ["empty", ""],
    ]);
    const boxes = Array.from(root.querySelectorAll<HTMLInputElement>("input.lm-task"));
    expect(boxes.map((box) => [box.dataset.lmLine, box.defaultChecked])).toEqual([
      ["7", false],
      ["8", true],
      ["9", false],
    ]);
    expect(root.querySelectorAll("li.lm-task-item")).toHaveLength(3);
  });
});

describe("toggling a task box", () => {
  it.each([
    ["an open box", "a\n- [ ] task [ ] more\nb", 1, "a\n- [x] task [ ] more\nb"],
    ["a done box", "- [X] done", 0, "- [ ] done"],
    ["a box in a note with CRLF endings", "x\r\n> - [x] quoted\r\n", 1, "x\r\n> - [ ] quoted\r\n"],
    ["a box after a lone CR", "x\ry\r- [ ] t", 2, "x\ry\r- [x] t"],
    ["a line without a box", "- [ ] a\nplain", 1, "- [ ] a\nplain"],
    ["a line past the end", "- [ ] a", 5, "- [ ] a"],
  ])("flips only the first marker of %s", (_name, text, line, expected) => {
    expect(toggleTaskLine(text, line)).toBe(expected);
  });

  it("finds the line the renderer gave the box, whatever the line endings", () => {
    const text = "---\r\na: 1\r\n---\r\n\r\n> [!todo]\r\n> - [ ] in callout\r\n\r\n- [ ] last";
    const { root } = render(text);
    const lines = Array.from(root.querySelectorAll<HTMLInputElement>("input.lm-task")).map((box) => Number(box.dataset.lmLine));
    expect(lines.map((line) => toggleTaskLine(text, line))).toEqual([
      text.replace("> - [ ] in", "> - [x] in"),
      text.replace("- [ ] last", "- [x] last"),
    ]);
  });
});

describe("note lines of the rendered blocks", () => {
  // Line numbers are 1-based, as a jump asks for them.
  const text = [
    "---", // 1
    "tags: [a]",
    "---",
    "# Title", // 4
    "",
    "First paragraph", // 6
    "still the first",
    "",
    "$$", // 9
    "x^2",
    "$$",
    "> [!note] Callout", // 12
    "> body",
    "",
    "```js", // 15
    "code",
    "```",
    "- item one", // 18
    "- item two",
    "",
    "Last **words**", // 21
  ].join("\n");

  it("carries each top-level block's first line, past front matter, math, callouts and fences", () => {
    const { root } = render(text);
    const lines = Array.from(root.querySelectorAll<HTMLElement>("[data-lm-source-line]")).map((el) => [
      el.tagName.toLowerCase(),
      Number(el.dataset.lmSourceLine),
    ]);
    expect(lines.filter(([tag]) => tag === "h1" || tag === "ul" || tag === "code")).toEqual([
      ["h1", 4],
      ["code", 15],
      ["ul", 18],
    ]);
    expect(lines.at(-1)).toEqual(["p", 21]);
    expect(lines.some(([tag, line]) => tag === "p" && line === 6)).toBe(true);
  });

  it.each([
    [4, "Title"],
    [7, "First paragraph\nstill the first"],
    [19, "item one\nitem two"],
    [21, "Last words"],
    [99, "Last words"],
  ])("line %i falls in the block %j", (line, shown) => {
    const { root } = render(text);
    expect(blockForLine(root, line)?.textContent?.trim()).toBe(shown);
  });
});
