import { act, useEffect, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Deferred, HOLD_LIMIT_MS, HoldReveals } from "./Deferred";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let container: HTMLElement | null = null;
// Each piece notes, when it is committed, how many pieces are on the page with it.
let commits: Array<[string, number]> = [];
// What the page changes when a piece is committed, before the next piece's turn.
let onCommit: (name: string, change: (pieces: Array<[string, number]>) => void) => void = () => undefined;
let changePieces: (pieces: Array<[string, number]>) => void = () => undefined;

function Piece({ name }: { name: string }) {
  useEffect(() => {
    commits.push([name, container!.querySelectorAll(".piece").length]);
    onCommit(name, changePieces);
  }, [name]);
  return <p className="piece">{name}</p>;
}

// A piece whose content is still loading (as a lazy view's is) until `finishLoading` is called.
let finishLoading: () => void = () => undefined;
function Loading() {
  const [loading, setLoading] = useState(true);
  finishLoading = () => setLoading(false);
  return loading ? <HoldReveals /> : <Piece name="loaded" />;
}

function Pieces({ initial }: { initial: Array<[string, number]> }) {
  const [pieces, setPieces] = useState(initial);
  changePieces = setPieces;
  return (
    <>
      {pieces.map(([name, order]) => (
        <Deferred key={name} order={order}>
          {name === "loading" ? <Loading /> : <Piece name={name} />}
        </Deferred>
      ))}
    </>
  );
}

async function mount(pieces: Array<[string, number]>): Promise<void> {
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
  await act(async () => root!.render(<Pieces initial={pieces} />));
}

async function settle(count: number): Promise<void> {
  const deadline = Date.now() + 10000;
  while (commits.length < count && Date.now() < deadline) {
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
  }
}

afterEach(() => {
  act(() => root?.unmount());
  container?.remove();
  root = null;
  container = null;
  commits = [];
  onCommit = () => undefined;
});

describe("deferred pieces of a frame", () => {
  it.each([
    { what: "are revealed one commit at a time, lowest order first", pieces: [["tree", 1], ["panel", 3], ["pane", 0], ["status", 2]], expected: ["pane", "tree", "status", "panel"] },
    { what: "keep the mounting order among equal orders", pieces: [["a", 1], ["b", 1], ["c", 0]], expected: ["c", "a", "b"] },
  ] as Array<{ what: string; pieces: Array<[string, number]>; expected: string[] }>)("$what", async ({ pieces, expected }) => {
    await mount(pieces);
    await settle(expected.length);
    expect(commits).toEqual(expected.map((name, at) => [name, at + 1]));
  });

  it("lets a piece mounted later go before those of a higher order that wait", async () => {
    onCommit = (name, change) => {
      if (name === "tree") change([["tree", 1], ["panel", 3], ["status", 2], ["pane", 0]]);
    };
    await mount([["tree", 1], ["panel", 3], ["status", 2]]);
    await settle(4);
    expect(commits.map(([name]) => name)).toEqual(["tree", "pane", "status", "panel"]);
  });

  it("goes on with the next piece when a waiting one is taken away", async () => {
    onCommit = (name, change) => {
      if (name === "pane") change([["pane", 0], ["panel", 2]]);
    };
    await mount([["pane", 0], ["tree", 1], ["panel", 2]]);
    await settle(2);
    expect(commits).toEqual([
      ["pane", 1],
      ["panel", 2],
    ]);
  });

  it("holds the next pieces while a piece's content is loading, and goes on once it is in", async () => {
    await mount([["loading", 0], ["tree", 1]]);
    // Turns enough for the tree's reveal, had nothing held it.
    for (let turn = 0; turn < 5; turn += 1) await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(commits).toEqual([]);
    await act(async () => finishLoading());
    await settle(2);
    expect(commits.map(([name]) => name)).toEqual(["loaded", "tree"]);
  });

  it("ends a hold after its limit, so slow code never keeps the rest of the window away", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      await mount([["loading", 0], ["tree", 1]]);
      await act(async () => vi.advanceTimersByTime(HOLD_LIMIT_MS - 1));
      expect(commits).toEqual([]);
      await act(async () => vi.advanceTimersByTime(1));
    } finally {
      vi.useRealTimers();
    }
    await settle(1);
    expect(commits.map(([name]) => name)).toEqual(["tree"]);
  });
});
