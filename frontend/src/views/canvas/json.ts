// A JSON reader and writer for canvas files that keep what the browser's own would lose: a number is
// kept as the text it was written as (12345678901234567890 and 1.0 come back unchanged), an object
// keeps its keys in order in a Map (so "__proto__" and "constructor" stay ordinary keys), and a key
// repeated within one object is an error rather than a silent loss of one of the values.
//
// The reader walks the text with its own stack instead of recursing, so that no nesting depth makes
// it throw; the writer recurses, and a value too deep for it is found by `writeJson` failing.

export class JsonNumber {
  constructor(readonly text: string) {}

  get value(): number {
    return Number(this.text);
  }

  static of(value: number): JsonNumber {
    return new JsonNumber(String(value));
  }
}

export class JsonObject {
  constructor(readonly entries: Map<string, JsonValue> = new Map()) {}

  get(key: string): JsonValue | undefined {
    return this.entries.get(key);
  }

  has(key: string): boolean {
    return this.entries.has(key);
  }

  // A copy with `key` set; a key already present keeps its place.
  with(key: string, value: JsonValue): JsonObject {
    const entries = new Map(this.entries);
    entries.set(key, value);
    return new JsonObject(entries);
  }
}

export type JsonValue = null | boolean | string | JsonNumber | JsonValue[] | JsonObject;

export type ReadResult = { ok: true; value: JsonValue } | { ok: false; error: string };

const NUMBER = /-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?/y;
const PLAIN_STRING = /[^"\\\u0000-\u001f]*/y;
const ESCAPES: Record<string, string> = { '"': '"', "\\": "\\", "/": "/", b: "\b", f: "\f", n: "\n", r: "\r", t: "\t" };

interface Frame {
  container: JsonValue[] | JsonObject;
  key: string | null;
}

class Reader {
  private at = 0;

  constructor(private readonly text: string) {}

  private fail(what: string): never {
    throw new SyntaxError(`${what} at ${this.at}`);
  }

  private space(): void {
    const text = this.text;
    for (;;) {
      const c = text.charCodeAt(this.at);
      if (c === 32 || c === 10 || c === 13 || c === 9) this.at += 1;
      else return;
    }
  }

  private string(): string {
    // The opening quote is already seen.
    this.at += 1;
    let out = "";
    for (;;) {
      PLAIN_STRING.lastIndex = this.at;
      PLAIN_STRING.exec(this.text);
      out += this.text.slice(this.at, PLAIN_STRING.lastIndex);
      this.at = PLAIN_STRING.lastIndex;
      const c = this.text[this.at];
      if (c === '"') {
        this.at += 1;
        return out;
      }
      if (c !== "\\") this.fail(c === undefined ? "unterminated string" : "control character in string");
      const e = this.text[this.at + 1];
      if (e === "u") {
        const hex = this.text.slice(this.at + 2, this.at + 6);
        if (!/^[0-9a-fA-F]{4}$/.test(hex)) this.fail("bad unicode escape");
        out += String.fromCharCode(parseInt(hex, 16));
        this.at += 6;
      } else if (e !== undefined && e in ESCAPES) {
        out += ESCAPES[e];
        this.at += 2;
      } else {
        this.fail("bad escape");
      }
    }
  }

  // A scalar, or the start of an array or object (then pushed on the stack by the caller).
  private scalar(): JsonValue {
    const text = this.text;
    const c = text[this.at];
    if (c === '"') return this.string();
    if (c === "{") {
      this.at += 1;
      return new JsonObject();
    }
    if (c === "[") {
      this.at += 1;
      return [];
    }
    if (text.startsWith("true", this.at)) {
      this.at += 4;
      return true;
    }
    if (text.startsWith("false", this.at)) {
      this.at += 5;
      return false;
    }
    if (text.startsWith("null", this.at)) {
      this.at += 4;
      return null;
    }
    NUMBER.lastIndex = this.at;
    const match = NUMBER.exec(text);
    if (!match) this.fail("unexpected character");
    this.at = NUMBER.lastIndex;
    return new JsonNumber(match[0]);
  }

  read(): JsonValue {
    const stack: Frame[] = [];
    let root: JsonValue | undefined;
    // A complete value goes into its container under the key that waited for it, or is the root.
    const place = (value: JsonValue) => {
      const top = stack[stack.length - 1];
      if (!top) root = value;
      else if (Array.isArray(top.container)) top.container.push(value);
      else {
        top.container.entries.set(top.key!, value);
        top.key = null;
      }
    };
    // An array or object just begun is completed on the stack before it is placed.
    const opened = (value: JsonValue): boolean => {
      if (!(value instanceof JsonObject) && !Array.isArray(value)) return false;
      stack.push({ container: value, key: null });
      return true;
    };

    this.space();
    let value = this.scalar();
    if (!opened(value)) place(value);
    let empty = true;
    while (stack.length > 0) {
      const top = stack[stack.length - 1];
      const isArray = Array.isArray(top.container);
      this.space();
      const c = this.text[this.at];
      if (c === (isArray ? "]" : "}")) {
        this.at += 1;
        stack.pop();
        place(top.container);
        empty = false;
        continue;
      }
      if (!empty) {
        if (c !== ",") this.fail("expected a comma");
        this.at += 1;
        this.space();
      }
      if (!isArray) {
        if (this.text[this.at] !== '"') this.fail("expected a key");
        const key = this.string();
        if ((top.container as JsonObject).entries.has(key)) this.fail("repeated key");
        this.space();
        if (this.text[this.at] !== ":") this.fail("expected a colon");
        this.at += 1;
        this.space();
        top.key = key;
      }
      value = this.scalar();
      if (opened(value)) {
        empty = true;
        continue;
      }
      place(value);
      empty = false;
    }
    this.space();
    if (this.at !== this.text.length) this.fail("text after the value");
    return root as JsonValue;
  }
}

export function readJson(text: string): ReadResult {
  try {
    return { ok: true, value: new Reader(text).read() };
  } catch (error) {
    return { ok: false, error: error instanceof Error ? error.message : String(error) };
  }
}

// The text each array and object was last written as, with the indentation it was written at.
// Values are never changed once read (a change makes a new object), so a board that moves one card
// writes the other cards from here instead of building their text again.
const written = new WeakMap<object, { indent: string; text: string }>();

// Writes `value` as JSON with two-space indentation, the layout of `JSON.stringify(value, null, 2)`.
// Throws RangeError for a value nested deeper than the stack allows.
export function writeJson(value: JsonValue): string {
  const parts: string[] = [];
  write(value, "", parts);
  return parts.join("");
}

function write(value: JsonValue, indent: string, out: string[]): void {
  if (value === null) out.push("null");
  else if (typeof value === "boolean") out.push(value ? "true" : "false");
  else if (typeof value === "string") out.push(JSON.stringify(value));
  else if (value instanceof JsonNumber) out.push(value.text);
  else {
    const cached = written.get(value);
    if (cached && cached.indent === indent) {
      out.push(cached.text);
      return;
    }
    const parts: string[] = [];
    if (Array.isArray(value)) writeArray(value, indent, parts);
    else writeObject(value, indent, parts);
    const text = parts.join("");
    written.set(value, { indent, text });
    out.push(text);
  }
}

function writeArray(value: JsonValue[], indent: string, out: string[]): void {
  if (value.length === 0) {
    out.push("[]");
    return;
  }
  const inner = indent + "  ";
  out.push("[");
  value.forEach((item, index) => {
    out.push(index === 0 ? "\n" : ",\n", inner);
    write(item, inner, out);
  });
  out.push("\n", indent, "]");
}

function writeObject(value: JsonObject, indent: string, out: string[]): void {
  if (value.entries.size === 0) {
    out.push("{}");
    return;
  }
  const inner = indent + "  ";
  out.push("{");
  let first = true;
  for (const [key, item] of value.entries) {
    out.push(first ? "\n" : ",\n", inner, JSON.stringify(key), ": ");
    first = false;
    write(item, inner, out);
  }
  out.push("\n", indent, "}");
}
