import { describe, expect, it } from "vitest";
import { runNow } from "../../lib/sliced";
import { placeCard } from "./cardPlacement";
import { excerpt } from "./excerpt";
import { columnPosition, ExploreHistory, INCOMING, neighbourGroupsTask, OUTGOING, pageOf } from "./explore";
import { colourGroups, customTint, filterKey, NO_FILTERS, searchDelay, selectOptions, tagChips, tagChoices, tagSuggestions } from "./filters";
import { cycle, finderCaption, finderResults } from "./finder";
import { routeWindow, shortestPathTask, stopHue } from "./route";
import { testLayout, testNote } from "./testGraph";

describe("filters", () => {
  it.each([
    [null, 1, NO_FILTERS, '[null,1,"","",true,true]'],
    ["A.md", 3, { ...NO_FILTERS, search: "  Foo ", tag: "x/y" }, '["A.md",3,"foo","x/y",true,true]'],
    [null, 1, { ...NO_FILTERS, showOrphans: false, showUnresolved: false }, '[null,1,"","",false,false]'],
  ])("filter key of %s depth %s", (center, depth, filters, key) => {
    expect(filterKey(center, depth, filters)).toBe(key);
  });

  it.each([
    [999, 0],
    [1000, 160],
  ])("search delay for %i notes is %i ms", (count, delay) => expect(searchDelay(count)).toBe(delay));

  const colors = { "": "#111111", work: "#222222" };
  it.each([
    ["groups off: the base colour", ["work/a"], "#abcdef", colors, false, "#111111"],
    ["groups off without base: none", ["work"], "#abcdef", {}, false, null],
    ["stored group colour by the first tag's first part", ["work/a", "other"], "#abcdef", colors, true, "#222222"],
    ["the group colour as written is case-sensitive", ["Work"], "#abcdef", colors, true, "#abcdef"],
    ["no stored colour: the node's group colour", ["home"], "#abcdef", colors, true, "#abcdef"],
    ["no group colour: the base colour", [], "", colors, true, "#111111"],
  ])("tint: %s", (_name, tags, group, stored, on, expected) => {
    expect(customTint(tags, group, stored, on)).toBe(expected);
  });

  it("offers a sorted select up to 500 tags and a search field from 501, with prefixes counted", () => {
    const notes = (count: number) => Array.from({ length: count }, (_, i) => testNote(`n${i}.md`, [], [`t${String(i).padStart(3, "0")}`]));
    // 498 tags, one nested tag and its prefix: 500 choices, sorted in the locale's order.
    const fewer = tagChoices([...notes(498), testNote("x.md", [], ["ж/b"])], "ru");
    expect(fewer).toMatchObject({ kind: "select" });
    expect(fewer.tags).toHaveLength(500);
    // Russian order puts Cyrillic before Latin, which plain code-unit order would not.
    expect(fewer.tags.slice(0, 3)).toEqual(["ж", "ж/b", "t000"]);
    expect(tagChoices([testNote("a.md", [], ["b", "ж", "a"])], "en").tags).toEqual(["a", "b", "ж"]);
    expect(tagChoices([...notes(499), testNote("x.md", [], ["ж/b"])], "ru").kind).toBe("search");
    expect(selectOptions(["a", "b"], "gone")).toEqual(["gone", "a", "b"]);
    expect(selectOptions(["a", "b"], "a")).toEqual(["a", "b"]);
    const many = Array.from({ length: 300 }, (_, i) => `tag${i}`);
    expect(tagSuggestions(many, "#TAG")).toHaveLength(100);
    expect(tagSuggestions(many, "g29")).toEqual(["tag29", ...Array.from({ length: 10 }, (_, i) => `tag29${i}`)]);
  });

  it("colour groups and chips follow note order, first tags only", () => {
    const notes = [testNote("a.md", [], ["b/x", "z"]), testNote("b.md", [], ["a"]), testNote("c.md", [], ["b"]), testNote("d.md")];
    expect(colourGroups(notes)).toEqual(["b", "a"]);
    const chips = tagChips(notes, { a: "#123456" });
    expect(chips.map((chip) => chip.group)).toEqual(["b", "a"]);
    expect(chips[1].colour).toBe("#123456");
  });
});

describe("finder", () => {
  const layout = testLayout([
    testNote("Hub.md", ["A", "B", "C", "Ghost"]),
    testNote("A.md", ["B"]),
    testNote("B.md"),
    testNote("C.md"),
    testNote("sub/Apple.md", ["Hub"]),
  ]);
  const titles = (query: Parameters<typeof finderResults>[1]) => finderResults(layout, query).map((node) => node.title);

  it.each([
    ["by degree without text", { text: "", choosingEnd: false, focused: null }, ["Hub", "A", "B", "C", "Apple", "Ghost"]],
    ["title or path in layout order", { text: " A ", choosingEnd: false, focused: null }, ["A", "Apple"]],
    ["path text matches the folder", { text: "sub/", choosingEnd: false, focused: null }, ["Apple"]],
    ["choosing an end leaves out the focus and unresolved nodes", { text: "", choosingEnd: true, focused: "Hub.md" }, ["A", "B", "C", "Apple"]],
  ])("%s", (_name, query, expected) => {
    expect(titles(query)).toEqual(expected);
  });

  it.each([
    [-1, 1, 3, 0],
    [-1, -1, 3, 2],
    [2, 1, 3, 0],
    [0, -1, 3, 2],
    [0, 1, 0, -1],
  ])("cycle from %i by %i over %i gives %i", (from, delta, count, expected) => expect(cycle(from, delta, count)).toBe(expected));

  it("captions", () => {
    expect(finderCaption("en", false, "", 3)).toBe("Most connected");
    expect(finderCaption("en", false, "x", 3)).toBe("Show connections");
    expect(finderCaption("ru", true, "x", 3)).toBe("По ссылкам в обе стороны");
    expect(finderCaption("en", true, "x", 0)).toBe("No matches");
  });
});

describe("shortest path", () => {
  const path = (notes: Parameters<typeof testLayout>[0], from: string, to: string) => runNow(shortestPathTask(testLayout(notes), from, to));

  it.each([
    ["only through an unresolved link", [testNote("A.md", ["Ghost"]), testNote("B.md", ["Ghost"])], "A.md", "B.md", null],
    ["equal ends", [testNote("A.md", ["B"]), testNote("B.md")], "A.md", "A.md", ["A.md"]],
    ["against the links' direction", [testNote("A.md"), testNote("B.md", ["A"]), testNote("C.md", ["B"])], "A.md", "C.md", ["A.md", "B.md", "C.md"]],
    [
      "the shorter of two ways",
      [testNote("A.md", ["B", "X"]), testNote("B.md", ["C"]), testNote("C.md", ["D"]), testNote("D.md"), testNote("X.md", ["D"])],
      "A.md",
      "D.md",
      ["A.md", "X.md", "D.md"],
    ],
    ["disconnected", [testNote("A.md", ["B"]), testNote("B.md"), testNote("C.md")], "A.md", "C.md", null],
  ])("%s", (_name, notes, from, to, expected) => {
    expect(path(notes, from, to)).toEqual(expected);
  });

  it("finds the shortest way along a long chain with side branches", () => {
    const notes = Array.from({ length: 60 }, (_, i) => testNote(`n${i}.md`, i < 59 ? [`n${i + 1}`, `side${i}`] : []));
    const found = path(notes, "n0.md", "n59.md");
    expect(found).toHaveLength(60);
    expect(found?.[30]).toBe("n30.md");
  });

  it("a 20-stop route shows windows of seven with hues over the whole route", () => {
    const ids = Array.from({ length: 20 }, (_, i) => `s${i}`);
    expect(routeWindow(ids, 0).map((stop) => stop.number)).toEqual([1, 2, 3, 4, 5, 6, 7]);
    expect(routeWindow(ids, 5)[0].number).toBe(1);
    expect(routeWindow(ids, 6).map((stop) => stop.number)).toEqual([7, 8, 9, 10, 11, 12, 13]);
    expect(routeWindow(ids, 12)[0].number).toBe(13);
    expect(routeWindow(ids, 19).map((stop) => stop.number)).toEqual([14, 15, 16, 17, 18, 19, 20]);
    expect(routeWindow(ids, 0)[0].hue).toBe(171);
    expect(routeWindow(ids, 19).at(-1)!.hue).toBe(322);
    expect(stopHue(10, 20)).toBe(Math.round(171 + 1510 / 19));
    expect(routeWindow(["only"], 0)).toEqual([{ id: "only", number: 1, hue: 171 }]);
  });
});

describe("explore", () => {
  const layout = testLayout([
    testNote("Me.md", ["a/One", "a/Two", "Tagged", "Root", "Ghost"]),
    testNote("a/One.md", ["Me"]),
    testNote("a/Two.md"),
    testNote("Tagged.md", [], ["work/x"]),
    testNote("Tagged2.md", ["Me"], ["work"]),
    testNote("Root.md"),
  ]);

  it("groups neighbours by tag or first folder, largest first, lists reversed, with directions", () => {
    const groups = runNow(neighbourGroupsTask(layout, "Me.md", "en"));
    expect(groups.map((group) => [group.key, group.label])).toEqual([
      ["folder:a", "a"],
      ["tag:work", "#work"],
      ["folder:", "Untagged"],
    ]);
    const direction = Object.fromEntries(groups.flatMap((group) => group.items.map((item) => [item.node.id, item.direction])));
    expect(direction).toEqual({ "a/One.md": OUTGOING | INCOMING, "a/Two.md": OUTGOING, "Tagged.md": OUTGOING, "Tagged2.md": INCOMING, "Root.md": OUTGOING });
    expect(groups[0].items.map((item) => item.node.id)).toEqual(["a/Two.md", "a/One.md"]);
  });

  it.each([
    [0, 14, 7, [0, 7, 0, 2]],
    [1, 14, 7, [7, 7, 1, 2]],
    [5, 15, 7, [14, 1, 2, 3]],
    [0, 0, 6, [0, 0, 0, 1]],
  ])("page %i of %i items by %i", (page, count, size, [first, length, at, pages]) => {
    const list = Array.from({ length: count }, (_, i) => i);
    const result = pageOf(list, page, size);
    expect([result.items[0] ?? 0, result.items.length, result.page, result.pages]).toEqual([first, length, at, pages]);
  });

  it.each([
    [0, 1, 50],
    [0, 2, 41],
    [1, 2, 59],
    [0, 7, 50 - 3 * 14],
    [6, 7, 50 + 3 * 14],
    [0, 3, 32],
  ])("item %i of %i sits at %f%%", (i, k, expected) => expect(columnPosition(i, k)).toBeCloseTo(expected));

  it("keeps at most 100 earlier states and goes back to the first node when empty", () => {
    const history = new ExploreHistory({ node: "n0", group: null, page: 0, groupPage: 0, closed: false });
    for (let i = 1; i <= 150; i += 1) history.go({ node: `n${i}`, group: null, page: 0, groupPage: 0, closed: false });
    expect(history.earlier).toHaveLength(100);
    expect(history.back("n0").node).toBe("n149");
    for (let i = 0; i < 99; i += 1) history.back("n0");
    expect(history.current.node).toBe("n50");
    expect(history.back("first").node).toBe("first");
  });
});

describe("excerpt", () => {
  it.each([
    ["front matter removed", "---\ntags: [a]\n---\nBody text\n", "T", "Body text"],
    ["heading marks and a title line dropped", "# T\n\n## Part one\nText  \n", "T", "Part one Text"],
    ["a title line only when first", "Intro\n# T\n", "T", "Intro T"],
    ["wiki links by alias or target", "See [[Other|the other]] and [[Plain]] and ![[Pic.png]]", "T", "See the other and Plain and Pic.png"],
    ["markdown links by their text", "Go [there](http://x.y/z) now", "T", "Go there now"],
    ["a tag at the line start is no heading", "#tag words", "T", "#tag words"],
  ])("%s", (_name, text, title, expected) => expect(excerpt(text, title)).toBe(expected));

  it("reads only the first 6,000 characters and cuts to 300", () => {
    expect(excerpt("a".repeat(500), "T")).toHaveLength(300);
    expect(excerpt(`${"\n".repeat(6000)}late text`, "T")).toBe("");
  });
});

describe("card placement", () => {
  const view = { width: 800, height: 600 };
  it.each([
    ["to the right of the node", { x: 100, y: 100 }, view, false, { left: 124, top: 118, width: 278 }],
    ["left of a node near the right edge", { x: 600, y: 100 }, view, false, { left: 298, top: 118, width: 278 }],
    ["held at the left edge", { x: 5, y: 100 }, { width: 300, height: 600 }, false, { left: 8, top: 118, width: 278 }],
    ["held above the bottom", { x: 100, y: 590 }, view, false, { left: 124, top: 390, width: 278 }],
    ["held below the top", { x: 100, y: -50 }, view, false, { left: 124, top: 8, width: 278 }],
    ["a menu in a narrow view is centred", { x: 10, y: 100 }, { width: 400, height: 600 }, true, { left: 61, top: 118, width: 278 }],
    ["a very narrow view shrinks the card", { x: 10, y: 10 }, { width: 200, height: 600 }, true, { left: 10, top: 28, width: 180 }],
  ])("%s", (_name, node, size, menu, expected) => {
    expect(placeCard(node, size, 200, menu)).toEqual(expected);
  });
});
