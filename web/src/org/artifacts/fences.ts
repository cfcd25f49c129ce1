// Which fenced blocks of a reply are artifacts. Light on purpose: every answer is checked,
// while building the pages waits until an artifact is really wanted.

export type ArtifactKind = 'chart' | 'doc' | 'react' | 'mermaid' | 'svg' | 'html';

const FENCE = /```([A-Za-z0-9_]*)\r?\n([\s\S]*?)```/g;

export interface Block {
  tag: string;
  body: string;
  /** Trimmed and lowercased, for sniffing only. */
  sniff: string;
}

export function blocks(text: string): Block[] {
  const out: Block[] = [];
  for (const m of text.matchAll(FENCE)) {
    out.push({ tag: m[1].toLowerCase(), body: m[2], sniff: m[2].trim().toLowerCase() });
  }
  return out;
}

export function kindOf(b: Block): ArtifactKind | null {
  if (b.tag === 'chart') {
    return 'chart';
  }
  if (b.tag === 'markdown' || b.tag === 'md') {
    return 'doc';
  }
  if (b.tag === 'jsx' || b.tag === 'tsx' || b.tag === 'react') {
    return 'react';
  }
  if (b.tag === 'mermaid') {
    return 'mermaid';
  }
  if (b.tag === 'svg' || b.sniff.startsWith('<svg')) {
    return 'svg';
  }
  if (b.tag === 'html' || b.sniff.startsWith('<!doctype') || b.sniff.startsWith('<html')) {
    return 'html';
  }
  return null;
}

/** True when the reply holds at least one block that extraction would turn into an artifact. */
export function hasArtifacts(text: string): boolean {
  return blocks(text).some((b) => kindOf(b) !== null);
}
