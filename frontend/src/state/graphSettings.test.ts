import { describe, expect, it } from "vitest";
import {
  readCamera,
  readDisplay,
  readGroupColors,
  readLook,
  readNavigator,
  readPins,
  settingsKey,
  writeGraphSetting,
  writePins,
  type SettingsStorage,
} from "./graphSettings";

function memory(entries: Record<string, unknown> = {}): SettingsStorage & { data: Map<string, string> } {
  const data = new Map(Object.entries(entries).map(([key, value]) => [key, typeof value === "string" ? value : JSON.stringify(value)]));
  return { data, getItem: (key) => data.get(key) ?? null, setItem: (key, value) => void data.set(key, value), removeItem: (key) => void data.delete(key) };
}

const SCOPE = "/home/ann/Vault";
const at = (kind: Parameters<typeof settingsKey>[0], value: unknown) => memory({ [settingsKey(kind, SCOPE)]: value });

describe("stored graph settings", () => {
  it("uses the scope's defaults, and the local graph's own", () => {
    expect(readDisplay(SCOPE, memory())).toEqual({ showLabels: true, showArrows: true, repelForce: 240, linkDistance: 105, localDepth: 1 });
    expect(readDisplay("local:" + SCOPE, memory())).toMatchObject({ repelForce: 180, linkDistance: 85 });
    expect(readGroupColors(SCOPE, memory())).toBe(true);
    expect(readNavigator(SCOPE, memory())).toBe(false);
  });

  it.each([
    { stored: { repelForce: 1000 }, field: "repelForce", value: 450 },
    { stored: { repelForce: 12 }, field: "repelForce", value: 80 },
    { stored: { repelForce: 79.6 }, field: "repelForce", value: 80 },
    { stored: { linkDistance: 77.6 }, field: "linkDistance", value: 78 },
    { stored: { localDepth: 9 }, field: "localDepth", value: 3 },
    { stored: { showLabels: false }, field: "showLabels", value: false },
    { stored: { showArrows: "no" }, field: "showArrows", value: true },
    { stored: { repelForce: "300" }, field: "repelForce", value: 240 },
  ])("display $stored reads $field as $value", ({ stored, field, value }) => {
    expect(readDisplay(SCOPE, at("display", stored))[field as "repelForce"]).toBe(value);
  });

  it("holds the look to its ranges and accepts only six-digit colours", () => {
    const look = readLook(SCOPE, at("look", { size: 500, stroke: 10, motion: 99.5, colors: { work: "red", "": "#AE94FF", home: "#12345", daily: "#00ff00" } }));
    expect(look).toEqual({ size: 180, stroke: 40, motion: 100, colors: { "": "#AE94FF", daily: "#00ff00" } });
  });

  it.each([
    { camera: { x: 1, y: 2, zoom: 1.5, aspectX: 1, aspectY: 1.2 }, valid: true },
    { camera: { x: 1, y: 2, zoom: 7, aspectX: 1, aspectY: 1 }, valid: false },
    { camera: { x: 1, y: 2, zoom: 0, aspectX: 1, aspectY: 1 }, valid: false },
    { camera: { x: 100000000, y: 2, zoom: 1, aspectX: 1, aspectY: 1 }, valid: false },
    { camera: { x: 1, y: 2, zoom: 1, aspectX: 2.1, aspectY: 1 }, valid: false },
    { camera: { x: 1, y: 2, zoom: 1, aspectX: 1, aspectY: 0.98 }, valid: false },
    { camera: { x: 1, y: 2, zoom: 6, aspectX: 0.99, aspectY: 2 }, valid: true },
    { camera: { x: 1, y: 2, zoom: 1, aspectY: 1 }, valid: false },
  ])("camera $camera is used: $valid", ({ camera, valid }) => {
    expect(readCamera(SCOPE, at("camera", camera)) !== null).toBe(valid);
  });

  it("skips bad pins and removes the key once no pin is left", () => {
    const store = at("positions", [["a.md", 1, 2], [3, 1, 2], ["b.md", 1e9, 0], ["e.md", 0, 1e8], ["c.md", "1", 2], ["d.md", -5, 6.5]]);
    expect(readPins(SCOPE, store)).toEqual([
      ["a.md", 1, 2],
      ["d.md", -5, 6.5],
    ]);
    writePins(SCOPE, [], store);
    expect(store.data.has(settingsKey("positions", SCOPE))).toBe(false);
  });

  it("ignores unreadable entries and failing storage", () => {
    expect(readDisplay(SCOPE, at("display", "{not json")).repelForce).toBe(240);
    const broken: SettingsStorage = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("full");
      },
      removeItem: () => undefined,
    };
    expect(readLook(SCOPE, broken).size).toBe(100);
    expect(() => writeGraphSetting("navigator", SCOPE, true, broken)).not.toThrow();
  });
});
