// Finds the finished pieces in a reply (pages, pictures, components, diagrams, documents,
// charts) and wraps each in a page the preview frame can show on its own.

import type { Lang } from '../../core';
import { blocks, kindOf, type ArtifactKind, type Block } from './fences';
import { chartPage, componentPage, diagramPage, documentPage, svgPage } from './pages';

export { hasArtifacts } from './fences';
export type { ArtifactKind } from './fences';

/** An artifact as extraction finds it, before it gets an identifier. */
export interface ExtractedArtifact {
  title: string;
  /** A complete HTML document. */
  code: string;
  lang: ArtifactKind;
}

const ENTITIES: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" };

function decodeEntities(text: string): string {
  return text.replace(/&(#x[0-9a-f]+|#[0-9]+|[a-z]+);/gi, (whole, ref: string) => {
    if (ref[0] === '#') {
      const code = ref[1] === 'x' || ref[1] === 'X' ? parseInt(ref.slice(2), 16) : +ref.slice(1);
      return code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : whole;
    }
    return ENTITIES[ref.toLowerCase()] ?? whole;
  });
}

/** The first <title>, else the first <h1> when it is plain text, else nothing. */
function markupTitle(body: string): string | null {
  const title = /<title(?:\s[^>]*)?>([\s\S]*?)<\/title\s*>/i.exec(body);
  if (title) {
    const text = decodeEntities(title[1]).trim();
    if (text) {
      return text;
    }
  }
  const h1 = /<h1(?:\s[^>]*)?>([\s\S]*?)<\/h1\s*>/i.exec(body);
  if (h1 && !h1[1].includes('<')) {
    const text = decodeEntities(h1[1]).trim();
    if (text) {
      return text;
    }
  }
  return null;
}

function chartTitle(body: string): string {
  try {
    const data: unknown = JSON.parse(body);
    if (data !== null && typeof data === 'object') {
      const title = (data as Record<string, unknown>).title;
      if (typeof title === 'string' && title.trim()) {
        return title;
      }
    }
  } catch {
    // An unreadable chart is still listed; its page says what is wrong.
  }
  return 'Gráfico';
}

function documentTitle(body: string): string {
  const m = /^#[ \t]+(.*)$/m.exec(body);
  const text = m ? m[1].trim() : '';
  return text || 'Documento';
}

function build(b: Block, kind: ArtifactKind, lang: Lang): ExtractedArtifact {
  switch (kind) {
    case 'chart': {
      const title = chartTitle(b.body);
      return { title, code: chartPage(title, b.body), lang: kind };
    }
    case 'doc': {
      const title = documentTitle(b.body);
      return { title, code: documentPage(title, b.body), lang: kind };
    }
    case 'react':
      return { title: 'App React', code: componentPage('App React', b.body, lang), lang: kind };
    case 'mermaid':
      return { title: 'Diagrama', code: diagramPage('Diagrama', b.body), lang: kind };
    case 'svg': {
      const title = markupTitle(b.body) ?? 'Gráfico SVG';
      return { title, code: svgPage(title, b.body), lang: kind };
    }
    case 'html':
      return { title: markupTitle(b.body) ?? 'Página HTML', code: b.body, lang: kind };
  }
}

/**
 * The artifacts of a reply, in the order of their blocks. `lang` is the interface language now:
 * the texts a page carries are fixed when it is built.
 */
export function extractArtifacts(text: string, lang: Lang): ExtractedArtifact[] {
  const out: ExtractedArtifact[] = [];
  for (const b of blocks(text)) {
    const kind = kindOf(b);
    if (kind) {
      out.push(build(b, kind, lang));
    }
  }
  return out;
}
