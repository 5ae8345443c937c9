import { describe, expect, it } from "vitest";
import { versionText } from "./updateText";

describe("versionText", () => {
  it.each([
    ["1.0.1", "v1.0.1", false],
    ["1.2.0-rc.3", "v1.2.0 RC 3", true],
    ["2.0.0-rc.12", "v2.0.0 RC 12", true],
    ["1.2.0-rc", "v1.2.0-rc", false],
    ["1.2.0-beta.1", "v1.2.0-beta.1", false],
  ])("%j reads %j", (version, text, releaseCandidate) => {
    expect(versionText(version)).toEqual({ text, releaseCandidate });
  });
});
