// Answers as GitHub-flavoured Markdown: raw HTML stays text, unsafe link protocols are
// emptied, links open without opener or referrer, fenced code is highlighted with a copy
// button. Memoised on the text, so unchanged messages are not parsed again. This module and
// the parser behind it are fetched on first use (see Markdown.tsx).
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import ReactMarkdown, { defaultUrlTransform, type Components } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { splitBlocks, withDefinitions, type BlockSplit } from './blocks';
import { canHighlight, fenceLanguages, loadGrammars, rehypeCodeHighlight } from './highlight';

function textOf(node: ReactNode): string {
  if (typeof node === 'string' || typeof node === 'number') {
    return String(node);
  }
  if (Array.isArray(node)) {
    return node.map(textOf).join('');
  }
  if (node && typeof node === 'object' && 'props' in node) {
    return textOf((node.props as { children?: ReactNode }).children);
  }
  return '';
}

function CodeBlock({ lang, children }: { lang: string; children: ReactNode }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const copy = () => {
    navigator.clipboard?.writeText(textOf(children).replace(/\n$/, '')).then(
      () => {
        setCopied(true);
        if (timer.current) clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), 1200);
      },
      () => undefined,
    );
  };
  return (
    <div className="code-block">
      <div className="code-head">
        <span>{lang}</span>
        <button type="button" className="code-copy" onClick={copy}>
          {copied ? 'copiado' : 'copiar'}
        </button>
      </div>
      <pre>{children}</pre>
    </div>
  );
}

const components: Components = {
  a: ({ href, children }) => (
    <a href={href} target="_blank" rel="noopener noreferrer">
      {children}
    </a>
  ),
  pre: ({ children }) => {
    const child = Array.isArray(children) ? children[0] : children;
    const className =
      child && typeof child === 'object' && 'props' in child
        ? String((child.props as { className?: string }).className ?? '')
        : '';
    const lang = /language-([\w+#-]+)/.exec(className)?.[1];
    if (lang) {
      return <CodeBlock lang={lang}>{children}</CodeBlock>;
    }
    return <pre className="plain-code">{children}</pre>;
  },
};

const remarkPlugins = [remarkGfm];
const rehypePlugins = [rehypeCodeHighlight];

/**
 * Renders at once, with code in a language whose grammar has not arrived yet left plain, and
 * again when it has.
 */
function useGrammars(text: string): void {
  const langs = useMemo(() => fenceLanguages(text).filter((l) => !canHighlight(l)), [text]);
  const [, arrived] = useState(0);
  useEffect(() => {
    if (langs.length === 0) return;
    let live = true;
    void loadGrammars(langs).then((added) => {
      if (live && added) arrived((n) => n + 1);
    });
    return () => {
      live = false;
    };
  }, [langs]);
}

/** One Markdown text, rendered once per distinct text. */
export const Markdown = memo(function Markdown({ text }: { text: string }) {
  useGrammars(text);
  return (
    <ReactMarkdown
      remarkPlugins={remarkPlugins}
      rehypePlugins={rehypePlugins}
      components={components}
      urlTransform={defaultUrlTransform}
      skipHtml={false}
    >
      {text}
    </ReactMarkdown>
  );
});

/**
 * A growing answer: each finished top-level block keeps its rendering and only the unfinished
 * end is parsed again as pieces arrive, so the cost per piece does not grow with the answer.
 */
export const StreamingMarkdown = memo(function StreamingMarkdown({ text }: { text: string }) {
  // The previous split is only read here; it is stored after the render has been committed.
  const previous = useRef<BlockSplit | null>(null);
  const split = useMemo(() => splitBlocks(text, previous.current), [text]);
  useLayoutEffect(() => {
    previous.current = split;
  }, [split]);
  if (split.whole) {
    return <Markdown text={text} />;
  }
  const rest = text.slice(split.stable);
  return (
    <>
      {split.frozen.map((b, i) => (
        <Markdown key={i} text={withDefinitions(b.source, split.definitions, b.refs)} />
      ))}
      {rest.trim() !== '' && (
        <Markdown key="open" text={withDefinitions(rest, split.definitions)} />
      )}
    </>
  );
});
