import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { LinkHover } from "../../editor/services";
import { cardPosition, HoverController, previewText, type HoverCard } from "./hoverController";

const NOTES: Record<string, string> = {
  "Plan.md": "---\ntitle: x\n---\nFirst line\nSecond",
  "Slow.md": "slow text",
};

function setup() {
  const reads: string[] = [];
  const pending = new Map<string, (text: string) => void>();
  const controller = new HoverController({
    resolve: (target) => {
      const path = target + ".md";
      return path in NOTES ? { path, title: target } : null;
    },
    isAttachment: (target) => target.endsWith(".pdf"),
    loadText: (path) => {
      reads.push(path);
      if (path === "Slow.md") return new Promise((resolve) => pending.set(path, resolve));
      return Promise.resolve(NOTES[path]);
    },
    viewport: () => ({ width: 1000, height: 700 }),
  });
  const shown: (HoverCard | null)[] = [];
  controller.subscribe((card) => shown.push(card));
  return { controller, reads, pending, shown };
}

function hover(target: string, ctrlKey = false): LinkHover {
  return { target, heading: null, rect: { left: 100, top: 50, right: 160, bottom: 70 }, ctrlKey };
}

async function advance(ms: number) {
  await vi.advanceTimersByTimeAsync(ms);
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("the hover preview's timing", () => {
  it("shows the linked note after 420 ms, or 80 ms with Ctrl held", async () => {
    const { controller, shown } = setup();
    controller.linkEnter(hover("Plan"));
    await advance(419);
    expect(shown).toEqual([]);
    await advance(1);
    expect(shown).toEqual([{ path: "Plan.md", title: "Plan", text: "First line\nSecond", top: 78, left: 100 }]);

    controller.hide();
    controller.linkEnter(hover("Plan", true));
    await advance(80);
    expect(shown.at(-1)?.path).toBe("Plan.md");
  });

  it("shows nothing for unresolved links and attachments, and reads nothing for them", async () => {
    const { controller, shown, reads } = setup();
    for (const target of ["Missing", "report.pdf"]) {
      controller.linkEnter(hover(target));
      await advance(500);
      controller.linkLeave();
    }
    expect(shown).toEqual([]);
    expect(reads).toEqual([]);
  });

  it("hides 220 ms after the pointer leaves the link, unless it reaches the card", async () => {
    const { controller, shown } = setup();
    controller.linkEnter(hover("Plan"));
    await advance(420);
    controller.linkLeave();
    await advance(100);
    controller.cardEnter();
    await advance(1000);
    expect(controller.shown?.path).toBe("Plan.md");
    controller.cardLeave();
    await advance(219);
    expect(controller.shown).not.toBeNull();
    await advance(1);
    expect(controller.shown).toBeNull();
    expect(shown.at(-1)).toBeNull();
  });

  it("drops a text that arrives after the pointer left or another link was entered", async () => {
    const { controller, shown, pending } = setup();
    controller.linkEnter(hover("Slow"));
    await advance(420);
    controller.linkLeave();
    controller.linkEnter(hover("Plan"));
    pending.get("Slow.md")!("late");
    await advance(420);
    expect(shown.map((card) => card?.path)).toEqual(["Plan.md"]);
  });

  it("cancels a pending preview when the pointer leaves before the delay", async () => {
    const { controller, shown } = setup();
    controller.linkEnter(hover("Plan"));
    await advance(300);
    controller.linkLeave();
    await advance(1000);
    expect(shown).toEqual([]);
  });
});

describe("the hover card's content and place", () => {
  it.each([
    ["below the link", { left: 100, bottom: 70 }, { top: 78, left: 100 }],
    ["kept off the bottom and right edges", { left: 900, bottom: 650 }, { top: 398, left: 628 }],
    ["kept off the top and left edges", { left: -40, bottom: -30 }, { top: 12, left: 12 }],
  ])("sits %s", (_name, rect, expected) => {
    expect(cardPosition({ top: 0, right: 0, ...rect }, { width: 1000, height: 700 })).toEqual(expected);
  });

  it("shows the first 18 lines after the front matter, or an ellipsis", () => {
    const long = Array.from({ length: 30 }, (_, i) => `line ${i + 1}`).join("\r\n");
    expect(previewText(long).split("\n")).toEqual(Array.from({ length: 18 }, (_, i) => `line ${i + 1}`));
    expect(previewText("---\na: 1\n---\n")).toBe("...");
    expect(previewText("---\nunclosed\nbody")).toBe("---\nunclosed\nbody");
  });
});
