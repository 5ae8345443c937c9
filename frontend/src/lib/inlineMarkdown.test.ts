import { describe, expect, it } from "vitest";
import { contextSpans, excerptLines, type InlineSpan } from "./inlineMarkdown";

// A compact form of spans: text as it stands, others as kind:text.
const shown = (spans: InlineSpan[]) => spans.map((s) => (s.kind === "text" ? s.text : `${s.kind}:${s.text}`));

describe("a context line read as text", () => {
  it.each([
    ["Выпуск **релиз** завтра", ["Выпуск ", "strong:релиз", " завтра"]],
    ["См. [[План]] и [[План#Этап|этап]]", ["См. ", "link:План", " и ", "link:этап"]],
    ["Ссылка [[Заметка#Раздел]]", ["Ссылка ", "link:Заметка › Раздел"]],
    ["![[картинка.png]] подпись", ["link:картинка.png", " подпись"]],
    ["[сайт](https://example.org) и `**код**`", ["link:сайт", " и ", "code:**код**"]],
    ["*наклон* и _тоже_, snake_case_name", ["em:наклон", " и ", "em:тоже", ", snake_case_name"]],
    ["~~старое~~ ==важное==", ["strike:старое", " ", "mark:важное"]],
    ["ссылка **[[План|плана]] и `код`** конец", ["ссылка ", "strong:плана и код", " конец"]],
    ["#тег в начале, а не # заголовок и не a#b", ["tag:#тег", " в начале, а не # заголовок и не a#b"]],
    ["2 * 3 * 4 и ** без пары", ["2 * 3 * 4 и ** без пары"]],
    ["\\*не наклон\\*", ["*не наклон*"]],
    ["## Заголовок **жирный**", ["Заголовок ", "strong:жирный"]],
    ["> цитата [[Источник]]", ["цитата ", "link:Источник"]],
    ["- [ ] задача **срочно**", ["☐ ", "задача ", "strong:срочно"]],
    ["1. [x] готово", ["☑ ", "готово"]],
    ["<img src=x onerror=alert(1)>", ["<img src=x onerror=alert(1)>"]],
  ])("%j", (line, expected) => {
    expect(shown(contextSpans(line))).toEqual(expected);
  });
});

describe("an excerpt read as lines", () => {
  it("reads block markers, keeps fenced code as written and keeps blank lines", () => {
    const text = "# План\n\nТекст **важно**\n```js\nconst a = **1**;\n```\n> цитата\n- пункт";
    expect(excerptLines(text).map((line) => [line.kind, shown(line.spans).join("")])).toEqual([
      ["heading", "План"],
      ["blank", ""],
      ["paragraph", "Текст strong:важно"],
      ["code", "code:const a = **1**;"],
      ["quote", "цитата"],
      ["item", "• пункт"],
    ]);
  });
});
