// Remote text (an answer, an excerpt) shown as plain text with its line breaks. A long text is cut
// at line ends into blocks that the browser lays out only while they are on screen, so that a
// 100,000-character answer does not hold the page in one long layout.

const CHUNK_CHARS = 2000;

export function textChunks(text: string, size = CHUNK_CHARS): string[] {
  if (text.length <= size) return [text];
  const chunks: string[] = [];
  let at = 0;
  while (at < text.length) {
    let end = Math.min(text.length, at + size);
    if (end < text.length) {
      const lineEnd = text.lastIndexOf("\n", end);
      // Cut after a line break when there is one in the chunk; else at the size.
      if (lineEnd >= at) end = lineEnd + 1;
    }
    chunks.push(text.slice(at, end));
    at = end;
  }
  return chunks;
}

export function PlainText({ text, className }: { text: string; className: string }) {
  const chunks = textChunks(text);
  if (chunks.length === 1) return <p className={className}>{text}</p>;
  return (
    <div className={className}>
      {chunks.map((chunk, index) => (
        <div key={index} className="ai-chunk">
          {chunk.endsWith("\n") ? chunk.slice(0, -1) : chunk}
        </div>
      ))}
    </div>
  );
}
