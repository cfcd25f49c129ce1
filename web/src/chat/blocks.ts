// Cuts a growing Markdown answer where the Markdown parser itself ends its top-level blocks,
// so that finished blocks are rendered once and kept while only the unfinished end is parsed
// again as pieces arrive. Appending text changes the last top-level block, and through it the
// one before (an unfinished "2" after a list becomes its item "2."; a "#" that turns out not
// to be a heading continues the paragraph above); blocks further back keep their lines and
// their meaning, apart from link definitions, which hold for the whole text.
import { fromMarkdown } from 'mdast-util-from-markdown';
import { gfmFromMarkdown } from 'mdast-util-gfm';
import { gfm } from 'micromark-extension-gfm';

const extensions = [gfm()];
const mdastExtensions = [gfmFromMarkdown()];

/** A finished block: its source and the reference labels it may use. */
export interface FrozenBlock {
  source: string;
  refs: string[];
}

export interface BlockSplit {
  /** The text this split describes. */
  text: string;
  /** Finished top-level blocks. */
  frozen: FrozenBlock[];
  /** Where the unfinished end starts. */
  stable: number;
  /** Link reference definitions of the finished blocks by label (the first one counts). */
  frozenDefinitions: Record<string, string>;
  /** Link reference definitions of the whole text by label. */
  definitions: Record<string, string>;
  /** Footnotes number across the whole text: such a text is rendered in one piece. */
  whole: boolean;
}

interface TopNode {
  type: string;
  start: number;
  end: number;
}

function topLevel(text: string): TopNode[] {
  const tree = fromMarkdown(text, { extensions, mdastExtensions });
  const out: TopNode[] = [];
  for (const node of tree.children) {
    const start = node.position?.start.offset;
    const end = node.position?.end.offset;
    if (start !== undefined && end !== undefined) {
      out.push({ type: node.type, start, end });
    }
  }
  return out;
}

/** Reference labels compare without case and with runs of white space as one space. */
const normal = (label: string) => label.trim().replace(/\s+/g, ' ').toLowerCase();

/** The bracketed texts of a block: every label it could use as a reference. */
function labelsIn(source: string): string[] {
  const out = new Set<string>();
  for (const m of source.matchAll(/\[([^[\]]+)\]/g)) out.add(normal(m[1]));
  return [...out];
}

function addDefinition(into: Record<string, string>, source: string): void {
  const m = /^\s{0,3}\[([^\]]+)\]:/.exec(source);
  if (m && !(normal(m[1]) in into)) into[normal(m[1])] = source;
}

const EMPTY: Record<string, string> = {};

/**
 * The blocks of `text`. With the split of an earlier prefix of the same text, only the text
 * from that split's unfinished end is parsed, so the work per piece stays flat as the text grows.
 */
export function splitBlocks(text: string, previous?: BlockSplit | null): BlockSplit {
  const base =
    previous && !previous.whole && text.startsWith(previous.text)
      ? previous
      : { frozen: [] as FrozenBlock[], stable: 0, frozenDefinitions: EMPTY };
  const tail = text.slice(base.stable);
  const nodes = topLevel(tail);
  if (nodes.some((n) => n.type === 'footnoteDefinition')) {
    return {
      text,
      frozen: [],
      stable: 0,
      frozenDefinitions: EMPTY,
      definitions: EMPTY,
      whole: true,
    };
  }
  // All but the last two blocks are final. A definition is kept open too: its title may
  // still follow on the next line.
  let keep = Math.max(0, nodes.length - 2);
  while (keep > 0 && nodes[keep - 1].type === 'definition') keep--;
  const frozen = keep > 0 ? base.frozen.slice() : base.frozen;
  let frozenDefinitions = base.frozenDefinitions;
  for (let i = 0; i < keep; i++) {
    const source = tail.slice(nodes[i].start, nodes[i].end);
    if (nodes[i].type === 'definition') {
      frozenDefinitions =
        frozenDefinitions === base.frozenDefinitions ? { ...frozenDefinitions } : frozenDefinitions;
      addDefinition(frozenDefinitions, source);
      frozen.push({ source, refs: [] });
    } else {
      frozen.push({ source, refs: labelsIn(source) });
    }
  }
  const stable = keep > 0 && keep < nodes.length ? base.stable + nodes[keep].start : base.stable;
  const open = nodes.slice(keep).filter((n) => n.type === 'definition');
  let definitions = frozenDefinitions;
  if (open.length > 0) {
    definitions = { ...frozenDefinitions };
    for (const n of open) addDefinition(definitions, tail.slice(n.start, n.end));
  }
  return { text, frozen, stable, frozenDefinitions, definitions, whole: false };
}

/** A block's source with the definitions of the labels it uses ahead of it. */
export function withDefinitions(
  source: string,
  definitions: Record<string, string>,
  refs: string[] = labelsIn(source),
): string {
  let used = '';
  for (const label of refs) {
    const d = definitions[label];
    if (d !== undefined) used += d + '\n';
  }
  return used ? used + '\n' + source : source;
}
