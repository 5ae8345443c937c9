import { describe, expect, it } from "vitest";
import { bodyStart, completeTask, readTasks } from "./tasks";

const open = (text: string, daily = false) => readTasks(text, daily).tasks.map((task) => [task.line, task.text, text.slice(task.offset, task.offset + 3)]);

describe("open tasks", () => {
  it.each([
    ["a plain open task", "- [ ] Buy milk\n", [[1, "Buy milk", "[ ]"]]],
    ["an empty marker is no task", "- [ ] \n- [ ]\n", []],
    ["checked items are not open", "- [x] done\n- [X] Done\n- [ ] left\n", [[3, "left", "[ ]"]]],
    ["a fenced block holds no task", "```\n- [ ] code\n```\n- [ ] real\n", [[4, "real", "[ ]"]]],
    ["an indented code block holds no task", "Text\n\n    - [ ] code\n\n- [ ] real\n", [[5, "real", "[ ]"]]],
    ["nested items", "- [ ] outer\n  - [ ] inner\n    1. [ ] numbered\n", [[1, "outer", "[ ]"], [2, "inner", "[ ]"], [3, "numbered", "[ ]"]]],
    ["a task inside a quote", "> - [ ] quoted\n", [[1, "quoted", "[ ]"]]],
    ["a marker outside a list item is no task", "Text [ ] here\n[ ] not\n", []],
    ["star and plus bullets", "* [ ] star\n+ [ ] plus\n", [[1, "star", "[ ]"], [2, "plus", "[ ]"]]],
  ])("%s", (_name, text, tasks) => {
    expect(open(text)).toEqual(tasks);
  });

  it("skips a front matter after a byte-order mark, counting its lines", () => {
    const text = "\uFEFF---\ntitle: x\ntodo: - [ ] not a task\n---\n- [ ] first\n";
    expect(bodyStart(text)).toBe(text.indexOf("- [ ] first"));
    expect(open(text)).toEqual([[5, "first", "[ ]"]]);
  });

  it("reads a CRLF text with the right offsets and lines", () => {
    const text = "---\r\na: 1\r\n---\r\n# Day\r\n\r\n- [ ] one\r\n- [x] two\r\n- [ ] three\r\n";
    const tasks = readTasks(text).tasks;
    expect(tasks.map((task) => [task.line, task.text])).toEqual([
      [6, "one"],
      [8, "three"],
    ]);
    for (const task of tasks) expect(text.slice(task.offset, task.offset + 3)).toBe("[ ]");
  });

  it("ends an HTML block at a blank CRLF line, as the editor (which reads CRLF as LF) does", () => {
    const text = "<div>\r\n- [ ] html\r\n</div>\r\n\r\n- [ ] after\r\n";
    expect(open(text)).toEqual([[5, "after", "[ ]"]]);
  });

  it("gives the daily note's preview even without tasks", () => {
    expect(readTasks("---\na: 1\n---\n# 2025-01-31\n\nFirst line  \nsecond\n", true)).toEqual({ tasks: [], preview: "First line" });
  });
});

describe("completing a task", () => {
  const text = "a\r\n- [ ] one\r\n- [ ] two\r\n";
  const task = readTasks(text).tasks[1];
  it.each([
    ["ticks the marker and leaves every other byte", text, text, "a\r\n- [ ] one\r\n- [x] two\r\n"],
    ["is stale when the text changed", text + "more", text, null],
    ["is stale when the marker moved", "- [ ] one\r\n- [ ] two\r\n", "- [ ] one\r\n- [ ] two\r\n", null],
  ])("%s", (_name, current, readFrom, result) => {
    expect(completeTask(current, readFrom, task)).toBe(result);
  });
});
