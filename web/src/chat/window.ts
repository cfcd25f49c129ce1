// Which rows of a long list to put in the page: those in view plus a margin on each side,
// so that scrolling a little or tabbing to the next row never meets an empty slot.

/** Rows [start, end) of the list. */
export interface RowRange {
  start: number;
  end: number;
}

export interface ListView {
  /** How far the scroll box has moved past the list's first row, in pixels (may be negative). */
  offset: number;
  /** The height of the scroll box; 0 before it has been measured. */
  viewport: number;
  rowHeight: number;
  count: number;
  /** Extra rows above and below the visible ones. */
  margin: number;
}

/** Rows assumed visible before the scroll box has a size (first render, no layout). */
export const UNMEASURED_ROWS = 40;

export function rowRange({ offset, viewport, rowHeight, count, margin }: ListView): RowRange {
  if (count <= 0) return { start: 0, end: 0 };
  const seen = viewport > 0 ? Math.ceil(viewport / rowHeight) + 1 : UNMEASURED_ROWS;
  const first = Math.max(0, Math.floor(offset / rowHeight));
  const start = Math.max(0, Math.min(first, count - 1) - margin);
  const end = Math.min(count, Math.max(first, 0) + seen + margin);
  return { start, end: Math.max(end, Math.min(count, start + 1)) };
}

/** Where keyboard navigation lands from row `at` (clamped to the list). */
export function stepRow(key: string, at: number, count: number, page: number): number | null {
  const to: Record<string, number> = {
    ArrowDown: at + 1,
    ArrowUp: at - 1,
    Home: 0,
    End: count - 1,
    PageDown: at + Math.max(1, page),
    PageUp: at - Math.max(1, page),
  };
  if (!(key in to) || count === 0) return null;
  return Math.min(count - 1, Math.max(0, to[key]));
}
