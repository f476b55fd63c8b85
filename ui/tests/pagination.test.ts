import { describe, expect, it } from 'vitest';
import { pageCountOf, pageItems } from '../src/lib/pagination';

const E = 'ellipsis';

describe('pageItems', () => {
  it.each([
    [2, 1, [1, 2]],
    [6, 3, [1, 2, 3, 4, 5, 6]],
    [7, 1, [1, 2, 3, 4, E, 7]],
    [10, 5, [1, E, 4, 5, 6, E, 10]],
    [10, 2, [1, 2, 3, 4, E, 10]],
    [10, 3, [1, 2, 3, 4, E, 10]],
    [10, 4, [1, E, 3, 4, 5, E, 10]],
    [10, 9, [1, E, 7, 8, 9, 10]],
    [10, 10, [1, E, 7, 8, 9, 10]],
    [10, 8, [1, E, 7, 8, 9, 10]],
    [10, 7, [1, E, 6, 7, 8, E, 10]],
    [7, 5, [1, E, 4, 5, 6, 7]]
  ])('%i pages, page %i', (pages, current, items) => {
    expect(pageItems(pages, current)).toEqual(items);
  });
});

describe('pageCountOf', () => {
  it.each([
    [17, 17, 1],
    [18, 17, 2],
    [40, 17, 3],
    [101, 100, 2],
    [100, 100, 1],
    [0, 17, 0]
  ])('%i rows of %i per page -> %i pages', (count, limit, pages) => {
    expect(pageCountOf(count, limit)).toBe(pages);
  });
});
