import { contextSpans, excerptLines, type InlineSpan } from "../../lib/inlineMarkdown";
import "./inlineMarkdown.css";

const TAGS = { strong: "strong", em: "em", strike: "s", mark: "mark", code: "code" } as const;

function Spans({ spans }: { spans: InlineSpan[] }) {
  return (
    <>
      {spans.map((span, i) => {
        if (span.kind === "text") return span.text;
        if (span.kind === "link") return <span key={i} className="md-link">{span.text}</span>;
        if (span.kind === "tag") return <span key={i} className="md-tag">{span.text}</span>;
        const Tag = TAGS[span.kind];
        return <Tag key={i}>{span.text}</Tag>;
      })}
    </>
  );
}

// One line of Markdown (a backlink's context) drawn as formatted text.
export function InlineMarkdown({ text }: { text: string }) {
  return <Spans spans={contextSpans(text)} />;
}

// A few lines of Markdown (a hover card's excerpt) drawn as formatted text, one block a line.
export function MarkdownExcerpt({ text }: { text: string }) {
  return (
    <>
      {excerptLines(text).map((line, i) => (
        <div key={i} className={`md-line md-${line.kind}`}>
          {line.kind === "blank" ? "\u00a0" : <Spans spans={line.spans} />}
        </div>
      ))}
    </>
  );
}
