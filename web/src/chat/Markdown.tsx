// Answers in Markdown without the parser in the main script: the renderer and its parser
// are one chunk, fetched the first time an answer is shown (or earlier, when the page is
// idle). Until it has arrived an answer shows its text as written, in the same box, so the
// switch to the rendered form does not move the thread noticeably.
import { memo, useEffect, useState } from 'react';
import { loadOnce } from '../core';

type Renderer = typeof import('./markdown-render');

let renderer: Renderer | null = null;

/** Fetches the renderer once; a failed fetch (offline, no cached copy) is tried again later. */
export const loadMarkdown = loadOnce(() => import('./markdown-render').then((m) => (renderer = m)));

function useRenderer(): Renderer | null {
  const [r, setR] = useState(renderer);
  useEffect(() => {
    if (r) return;
    let live = true;
    loadMarkdown().then(
      (m) => {
        if (live) setR(m);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [r]);
  return r;
}

function Plain({ text }: { text: string }) {
  return <div className="md-plain">{text}</div>;
}

/** One Markdown text, rendered once per distinct text. */
export const Markdown = memo(function Markdown({ text }: { text: string }) {
  const r = useRenderer();
  return r ? <r.Markdown text={text} /> : <Plain text={text} />;
});

/** A growing answer, its finished blocks kept as more arrives. */
export const StreamingMarkdown = memo(function StreamingMarkdown({ text }: { text: string }) {
  const r = useRenderer();
  return r ? <r.StreamingMarkdown text={text} /> : <Plain text={text} />;
});
