// The graph's stored display settings, one set per scope (the vault path for the graph tab,
// "local:" and the vault path for the local graph), as JSON in the web view's local storage.
// Values read back are checked and held to their ranges, so that a hand-edited or older entry can
// never put the view into a state it cannot draw; failures to read or write are ignored, as the
// settings are a convenience.

export type GraphSettingKind = "display" | "look" | "groupColors" | "navigator" | "camera" | "positions";

export interface GraphDisplay {
  showLabels: boolean;
  showArrows: boolean;
  repelForce: number;
  linkDistance: number;
  localDepth: number;
}

export interface GraphLookSettings {
  size: number;
  stroke: number;
  motion: number;
  // Group name → "#rrggbb"; the name "" is the base colour.
  colors: Record<string, string>;
}

export type GraphPins = Array<[string, number, number]>;

// The graph point at the view's centre with zoom and stretch, as the graph view saves it.
export interface SavedCamera {
  x: number;
  y: number;
  zoom: number;
  aspectX: number;
  aspectY: number;
}

export interface SettingsStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export function settingsKey(kind: GraphSettingKind, scope: string): string {
  return `lumaret.graph.${kind}.v1:${scope}`;
}

const isLocal = (scope: string) => scope.startsWith("local:");

function storage(): SettingsStorage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function readJson(store: SettingsStorage | null, key: string): unknown {
  try {
    const text = store?.getItem(key);
    return text === null || text === undefined ? undefined : JSON.parse(text);
  } catch {
    return undefined;
  }
}

// Writes the value as JSON; null removes the key.
export function writeGraphSetting(kind: GraphSettingKind, scope: string, value: unknown, store = storage()): void {
  try {
    if (value === null) store?.removeItem(settingsKey(kind, scope));
    else store?.setItem(settingsKey(kind, scope), JSON.stringify(value));
  } catch {
    // A full or locked storage loses the setting, never the view.
  }
}

const record = (value: unknown): Record<string, unknown> =>
  value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};

function held(value: unknown, low: number, high: number, fallback: number): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return fallback;
  return Math.min(high, Math.max(low, Math.round(value)));
}

export function defaultDisplay(scope: string): GraphDisplay {
  const local = isLocal(scope);
  return { showLabels: true, showArrows: true, repelForce: local ? 180 : 240, linkDistance: local ? 85 : 105, localDepth: 1 };
}

export function readDisplay(scope: string, store = storage()): GraphDisplay {
  const base = defaultDisplay(scope);
  const stored = record(readJson(store, settingsKey("display", scope)));
  return {
    showLabels: stored.showLabels !== false,
    showArrows: stored.showArrows !== false,
    repelForce: held(stored.repelForce, 80, 450, base.repelForce),
    linkDistance: held(stored.linkDistance, 50, 200, base.linkDistance),
    localDepth: held(stored.localDepth, 1, 3, base.localDepth),
  };
}

export const DEFAULT_LOOK_SETTINGS: GraphLookSettings = { size: 100, stroke: 100, motion: 100, colors: {} };
const COLOUR = /^#[0-9a-fA-F]{6}$/;

export function readLook(scope: string, store = storage()): GraphLookSettings {
  const stored = record(readJson(store, settingsKey("look", scope)));
  const colors: Record<string, string> = {};
  for (const [name, colour] of Object.entries(record(stored.colors))) if (typeof colour === "string" && COLOUR.test(colour)) colors[name] = colour;
  return {
    size: held(stored.size, 60, 180, 100),
    stroke: held(stored.stroke, 40, 240, 100),
    motion: held(stored.motion, 25, 175, 100),
    colors,
  };
}

export function readGroupColors(scope: string, store = storage()): boolean {
  return readJson(store, settingsKey("groupColors", scope)) !== false;
}

export function readNavigator(scope: string, store = storage()): boolean {
  return readJson(store, settingsKey("navigator", scope)) === true;
}

export function readCamera(scope: string, store = storage()): SavedCamera | null {
  const stored = record(readJson(store, settingsKey("camera", scope)));
  const { x, y, zoom, aspectX, aspectY } = stored;
  const numbers = [x, y, zoom, aspectX, aspectY];
  if (!numbers.every((value) => typeof value === "number" && Number.isFinite(value))) return null;
  const [cx, cy, z, ax, ay] = numbers as number[];
  const place = (value: number) => value > -100000000 && value < 100000000;
  const aspect = (value: number) => value >= 0.99 && value <= 2;
  if (!place(cx) || !place(cy) || !(z > 0 && z <= 6) || !aspect(ax) || !aspect(ay)) return null;
  return { x: cx, y: cy, zoom: z, aspectX: ax, aspectY: ay };
}

export function readPins(scope: string, store = storage()): GraphPins {
  const stored = readJson(store, settingsKey("positions", scope));
  if (!Array.isArray(stored)) return [];
  const pins: GraphPins = [];
  const fits = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value) && Math.abs(value) < 100000000;
  for (const entry of stored) {
    if (!Array.isArray(entry)) continue;
    const [id, x, y] = entry;
    if (typeof id === "string" && fits(x) && fits(y)) pins.push([id, x, y]);
  }
  return pins;
}

// Pins are written as null (the key removed) once none is left.
export function writePins(scope: string, pins: GraphPins, store = storage()): void {
  writeGraphSetting("positions", scope, pins.length > 0 ? pins : null, store);
}
