// Code highlighting with one shared highlighter whose grammars arrive on demand: a grammar
// is fetched the first time an answer has a fenced block in its language, so answers without
// code never pay for any, and each grammar is compiled once for the whole page.
import type { Element, ElementContent, Root, RootContent } from 'hast';
import type { LanguageFn } from 'highlight.js';
import { createLowlight } from 'lowlight';

type Loader = () => Promise<{ default: LanguageFn }>;

/** The grammars answers commonly use, each its own small file. */
const LOADERS: Record<string, Loader> = {
  arduino: () => import('highlight.js/lib/languages/arduino'),
  bash: () => import('highlight.js/lib/languages/bash'),
  c: () => import('highlight.js/lib/languages/c'),
  cpp: () => import('highlight.js/lib/languages/cpp'),
  csharp: () => import('highlight.js/lib/languages/csharp'),
  css: () => import('highlight.js/lib/languages/css'),
  diff: () => import('highlight.js/lib/languages/diff'),
  go: () => import('highlight.js/lib/languages/go'),
  graphql: () => import('highlight.js/lib/languages/graphql'),
  ini: () => import('highlight.js/lib/languages/ini'),
  java: () => import('highlight.js/lib/languages/java'),
  javascript: () => import('highlight.js/lib/languages/javascript'),
  json: () => import('highlight.js/lib/languages/json'),
  kotlin: () => import('highlight.js/lib/languages/kotlin'),
  less: () => import('highlight.js/lib/languages/less'),
  lua: () => import('highlight.js/lib/languages/lua'),
  makefile: () => import('highlight.js/lib/languages/makefile'),
  markdown: () => import('highlight.js/lib/languages/markdown'),
  objectivec: () => import('highlight.js/lib/languages/objectivec'),
  perl: () => import('highlight.js/lib/languages/perl'),
  php: () => import('highlight.js/lib/languages/php'),
  'php-template': () => import('highlight.js/lib/languages/php-template'),
  plaintext: () => import('highlight.js/lib/languages/plaintext'),
  python: () => import('highlight.js/lib/languages/python'),
  'python-repl': () => import('highlight.js/lib/languages/python-repl'),
  r: () => import('highlight.js/lib/languages/r'),
  ruby: () => import('highlight.js/lib/languages/ruby'),
  rust: () => import('highlight.js/lib/languages/rust'),
  scss: () => import('highlight.js/lib/languages/scss'),
  shell: () => import('highlight.js/lib/languages/shell'),
  sql: () => import('highlight.js/lib/languages/sql'),
  swift: () => import('highlight.js/lib/languages/swift'),
  typescript: () => import('highlight.js/lib/languages/typescript'),
  vbnet: () => import('highlight.js/lib/languages/vbnet'),
  wasm: () => import('highlight.js/lib/languages/wasm'),
  xml: () => import('highlight.js/lib/languages/xml'),
  yaml: () => import('highlight.js/lib/languages/yaml'),
};

/** Other names for those grammars, so that the right file is fetched before it is known. */
const ALIASES: Record<string, string> = {
  ino: 'arduino',
  sh: 'bash',
  zsh: 'bash',
  h: 'c',
  'c++': 'cpp',
  cc: 'cpp',
  cxx: 'cpp',
  hpp: 'cpp',
  hh: 'cpp',
  cs: 'csharp',
  'c#': 'csharp',
  patch: 'diff',
  golang: 'go',
  gql: 'graphql',
  toml: 'ini',
  jsp: 'java',
  js: 'javascript',
  jsx: 'javascript',
  mjs: 'javascript',
  cjs: 'javascript',
  jsonc: 'json',
  json5: 'json',
  kt: 'kotlin',
  kts: 'kotlin',
  mk: 'makefile',
  mak: 'makefile',
  make: 'makefile',
  md: 'markdown',
  mkdown: 'markdown',
  mkd: 'markdown',
  objc: 'objectivec',
  mm: 'objectivec',
  pl: 'perl',
  pm: 'perl',
  text: 'plaintext',
  txt: 'plaintext',
  py: 'python',
  gyp: 'python',
  pycon: 'python-repl',
  rb: 'ruby',
  rs: 'rust',
  console: 'shell',
  shellsession: 'shell',
  vb: 'vbnet',
  html: 'xml',
  xhtml: 'xml',
  svg: 'xml',
  rss: 'xml',
  plist: 'xml',
  yml: 'yaml',
  ts: 'typescript',
  tsx: 'typescript',
  mts: 'typescript',
  cts: 'typescript',
};

const lowlight = createLowlight();
const pending = new Map<string, Promise<void>>();

/** The grammar file a fence's language name stands for, if it is one of ours. */
export function grammarOf(lang: string): string | undefined {
  const name = lang.toLowerCase();
  if (name in LOADERS) return name;
  return ALIASES[name];
}

/** The languages named by the fenced code blocks of a Markdown text. */
export function fenceLanguages(text: string): string[] {
  const out = new Set<string>();
  for (const m of text.matchAll(/^ {0,3}(?:`{3,}|~{3,})[ \t]*([^\s`{~][^\s`{]*)/gm)) out.add(m[1]);
  return [...out];
}

/** Whether code in `lang` can be highlighted right now. */
export function canHighlight(lang: string): boolean {
  return lowlight.registered(lang.toLowerCase());
}

/**
 * Fetches and registers the grammars of `langs` that are ours and missing; resolves once they
 * are usable (true when anything new was registered). A grammar that fails to arrive leaves its
 * code plain and is tried again next time.
 */
export async function loadGrammars(langs: string[]): Promise<boolean> {
  const wanted = new Set<string>();
  for (const lang of langs) {
    const g = grammarOf(lang);
    if (g && !lowlight.registered(g)) wanted.add(g);
  }
  if (wanted.size === 0) return false;
  await Promise.all(
    [...wanted].map((name) => {
      let p = pending.get(name);
      if (!p) {
        p = LOADERS[name]().then(
          (m) => {
            lowlight.register(name, m.default);
            // Names a grammar does not declare itself still find it.
            for (const [alias, to] of Object.entries(ALIASES)) {
              if (to === name && !lowlight.registered(alias)) lowlight.registerAlias(name, alias);
            }
          },
          () => undefined,
        );
        p.finally(() => pending.delete(name));
        pending.set(name, p);
      }
      return p;
    }),
  );
  return true;
}

function codeText(node: Element | ElementContent | RootContent): string {
  if (node.type === 'text') return node.value;
  if (node.type === 'element') return node.children.map(codeText).join('');
  return '';
}

function languageOf(code: Element): string | undefined {
  const list = code.properties.className;
  if (!Array.isArray(list)) return undefined;
  for (const c of list) {
    const value = String(c);
    if (value === 'no-highlight' || value === 'nohighlight') return undefined;
    if (value.startsWith('language-')) return value.slice(9);
  }
  return undefined;
}

function visit(node: Root | Element, parent: Root | Element | null): void {
  if (node.type === 'element' && node.tagName === 'code' && parent?.type === 'element') {
    if (parent.tagName === 'pre') {
      const lang = languageOf(node);
      if (lang && canHighlight(lang)) {
        const className = node.properties.className as (string | number)[];
        if (!className.includes('hljs')) className.unshift('hljs');
        const result = lowlight.highlight(lang.toLowerCase(), codeText(node));
        if (result.children.length > 0) node.children = result.children as ElementContent[];
      }
      return;
    }
  }
  for (const child of node.children) {
    if (child.type === 'element') visit(child, node);
  }
}

/** A rehype plugin: fenced code in a registered language gets highlight.js's markup. */
export function rehypeCodeHighlight() {
  return (tree: Root) => visit(tree, null);
}
