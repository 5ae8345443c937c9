import { describe, expect, it } from "vitest";
import { decideName, nameRepeatsHeading } from "./fileName";

const FILES = ["work/Plan.md", "work/Idea.md", "work/photo.png", "Other.md"];

describe("a name typed into the file-name field", () => {
  it.each<[string, ReturnType<typeof decideName>]>([
    ["Plan", { kind: "unchanged" }],
    ["  Plan.md ", { kind: "unchanged" }],
    ["Roadmap", { kind: "rename", title: "Roadmap" }],
    ["Roadmap.MD", { kind: "rename", title: "Roadmap" }],
    ["plan", { kind: "rename", title: "plan" }],
    ["Other", { kind: "rename", title: "Other" }],
    ["photo.png", { kind: "rename", title: "photo.png" }],
    ["idea", { kind: "taken" }],
    ["IDEA.md", { kind: "taken" }],
    ["", { kind: "invalid" }],
    [" .md ", { kind: "invalid" }],
    ["a/b", { kind: "invalid" }],
    ["a:b", { kind: "invalid" }],
    ['say "hi"', { kind: "invalid" }],
    ["what?", { kind: "invalid" }],
    ["tab\there", { kind: "invalid" }],
    ["ends with.", { kind: "invalid" }],
  ])("%j", (typed, decision) => {
    expect(decideName("work/Plan.md", typed, FILES)).toEqual(decision);
  });

  it("steps back when the first body line is a level-1 heading with the same words", () => {
    expect(nameRepeatsHeading("Plan", "# plan \nbody")).toBe(true);
    expect(nameRepeatsHeading("Plan", "---\ntags: [a]\n---\n\n# Plan\n")).toBe(true);
    expect(nameRepeatsHeading("Plan", "## Plan\n")).toBe(false);
    expect(nameRepeatsHeading("Plan", "intro\n# Plan\n")).toBe(false);
  });
});
