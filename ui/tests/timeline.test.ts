import { describe, expect, it } from 'vitest';
import { labelThreshold, selectedBlocks, selectionBounds } from '../src/lib/timeline';

// Three blocks: 0-100, 104-204, 208-258 (4-pixel gaps).
const extents = [
  { left: 0, width: 100 },
  { left: 104, width: 100 },
  { left: 208, width: 50 }
];

describe('selectedBlocks', () => {
  it.each([
    ['inside one block', 10, 50, [true, false, false]],
    ['right to left', 50, 10, [true, false, false]],
    ['across a gap', 90, 150, [true, true, false]],
    ['covering a block wholly', 102, 206, [false, true, false]],
    ['within a gap only', 101, 103, [false, false, false]],
    ['everything', 0, 300, [true, true, true]],
    ['touching an edge', 204, 206, [false, true, false]]
  ])('%s', (_name, start, end, expected) => {
    expect(selectedBlocks(extents, start, end)).toEqual(expected);
  });

  it('a click without movement selects nothing', () => {
    expect(selectedBlocks(extents, 42, 42)).toBeNull();
  });
});

describe('selectionBounds', () => {
  const at = (h: number, m: number) => new Date(2026, 11, 17, h, m, 0);
  const groups = [
    { dateFrom: at(11, 0), dateTo: at(11, 30) },
    { dateFrom: at(9, 0), dateTo: at(9, 10) },
    { dateFrom: at(10, 0), dateTo: at(10, 5) }
  ];

  it('one block of 09:00 to 09:10 gives 08:59:59 to 09:10:01', () => {
    const bounds = selectionBounds(groups, [false, true, false]);
    expect(bounds).toEqual({ from: new Date(2026, 11, 17, 8, 59, 59), to: new Date(2026, 11, 17, 9, 10, 1) });
  });

  it('sorts the chosen groups by start before taking the ends', () => {
    const bounds = selectionBounds(groups, [true, true, false]);
    expect(bounds).toEqual({ from: new Date(2026, 11, 17, 8, 59, 59), to: new Date(2026, 11, 17, 11, 30, 1) });
  });

  it('is null when nothing is chosen', () => {
    expect(selectionBounds(groups, [false, false, false])).toBeNull();
  });
});

describe('labelThreshold', () => {
  it.each([
    [1000, 200],
    [999, 200],
    [1001, 201],
    [0, 0],
    [3, 1]
  ])('longest %i -> labelled from %i seconds', (max, threshold) => {
    expect(labelThreshold(max)).toBe(threshold);
  });
});
