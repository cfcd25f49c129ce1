import { describe, expect, it } from 'vitest';
import { rowRange, stepRow, UNMEASURED_ROWS } from './window';

const view = { rowHeight: 32, count: 3000, margin: 6 };

describe('rowRange', () => {
  it.each([
    // offset, viewport → rows in the page
    ['at the top', 0, 640, { start: 0, end: 27 }],
    ['half a row down', 16, 640, { start: 0, end: 27 }],
    ['in the middle', 32 * 1000, 640, { start: 994, end: 1027 }],
    ['at the end', 32 * 2980, 640, { start: 2974, end: 3000 }],
    ['scrolled past the end', 32 * 4000, 640, { start: 2993, end: 3000 }],
    ['list still below the fold', -500, 640, { start: 0, end: 27 }],
    ['before any layout', 0, 0, { start: 0, end: UNMEASURED_ROWS + 6 }],
  ])('%s', (_name, offset, viewport, expected) => {
    expect(rowRange({ ...view, offset, viewport })).toEqual(expected);
  });

  it('covers every row of a short list and none of an empty one', () => {
    expect(rowRange({ ...view, count: 3, offset: 0, viewport: 640 })).toEqual({ start: 0, end: 3 });
    expect(rowRange({ ...view, count: 0, offset: 0, viewport: 640 })).toEqual({ start: 0, end: 0 });
  });

  it('keeps every row of the view in the page wherever the list is scrolled', () => {
    for (let offset = 0; offset < 32 * 3000; offset += 37) {
      const { start, end } = rowRange({ ...view, offset, viewport: 500 });
      const firstSeen = Math.floor(offset / 32);
      const lastSeen = Math.min(2999, Math.floor((offset + 500) / 32));
      expect(start <= firstSeen && end > lastSeen, String(offset)).toBe(true);
    }
  });
});

describe('stepRow', () => {
  it.each([
    ['ArrowDown', 5, 6],
    ['ArrowUp', 5, 4],
    ['ArrowUp', 0, 0],
    ['ArrowDown', 2999, 2999],
    ['Home', 1234, 0],
    ['End', 3, 2999],
    ['PageDown', 2995, 2999],
    ['PageUp', 10, 0],
    ['PageDown', 10, 30],
    ['a', 10, null],
  ])('%s from %i lands on %s', (key, at, to) => {
    expect(stepRow(key, at, 3000, 20)).toBe(to);
  });
});
