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

export interface BlockSplit {
  /** The text this split describes. */
  text: string;
  /** Finished top-level blocks, each as its own source text. */
  frozen: string[];
  /** Where the unfinished end starts. */
  stable: number;
  /** Link reference definitions of the finished blocks, in the order they appear. */
  frozenDefinitions: string[];
  /** Link reference definitions of the whole text, to render every block with. */
  definitions: string;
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

/**
 * The blocks of `text`. With the split of an earlier prefix of the same text, only the text
 * from that split's unfinished end is parsed, so the work per piece stays flat as the text grows.
 */
export function splitBlocks(text: string, previous?: BlockSplit | null): BlockSplit {
  const base =
    previous && !previous.whole && text.startsWith(previous.text)
      ? previous
      : { frozen: [], stable: 0, frozenDefinitions: [] as string[] };
  const tail = text.slice(base.stable);
  const nodes = topLevel(tail);
  if (nodes.some((n) => n.type === 'footnoteDefinition')) {
    return { text, frozen: [], stable: 0, frozenDefinitions: [], definitions: '', whole: true };
  }
  // All but the last two blocks are final. A definition is kept open too: its title may
  // still follow on the next line.
  let keep = Math.max(0, nodes.length - 2);
  while (keep > 0 && nodes[keep - 1].type === 'definition') keep--;
  const frozen = base.frozen.slice();
  const frozenDefinitions = base.frozenDefinitions.slice();
  for (let i = 0; i < keep; i++) {
    const source = tail.slice(nodes[i].start, nodes[i].end);
    frozen.push(source);
    if (nodes[i].type === 'definition') frozenDefinitions.push(source);
  }
  const stable = keep > 0 && keep < nodes.length ? base.stable + nodes[keep].start : base.stable;
  const openDefinitions = nodes
    .slice(keep)
    .filter((n) => n.type === 'definition')
    .map((n) => tail.slice(n.start, n.end));
  return {
    text,
    frozen,
    stable,
    frozenDefinitions,
    definitions: [...frozenDefinitions, ...openDefinitions].join('\n'),
    whole: false,
  };
}

/** A block's source with the text's link definitions ahead of it, when it may use them. */
export function withDefinitions(block: string, definitions: string): string {
  return definitions && block.includes('[') ? definitions + '\n\n' + block : block;
}
