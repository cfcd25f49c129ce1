// Turning a pasted list from another assistant into memory items.

/** At most this many items come from one paste. */
export const IMPORT_LIMIT = 50;

// A bullet is one marker and the blanks after it; a second marker is kept as text.
const BULLET = /^[-•*]\s*/u;

/**
 * One item per line: leading bullet and surrounding blanks removed, lines of three characters
 * or fewer dropped (they are leftovers, not facts), the first fifty kept in order.
 * Indented bullets count as bullets, as they appear in pasted nested lists.
 */
export function cleanImport(text: string): string[] {
  const items: string[] = [];
  for (const line of text.split(/\r\n|\r|\n/)) {
    const item = line.trimStart().replace(BULLET, '').trim();
    if (Array.from(item).length > 3) {
      items.push(item);
      if (items.length === IMPORT_LIMIT) {
        break;
      }
    }
  }
  return items;
}
