import { describe, expect, it } from 'vitest';
import type { Trigger } from '../src/lib/api/types';
import { loadUncategorizedPage, type UncategorizedAnswer } from '../src/lib/uncategorized';

// A stand-in for the command over `count` activities: rows are numbered from 1, newest first.
function command(count: number) {
  const asked: [number, number][] = [];
  const ask = async (page: number, limit: number): Promise<UncategorizedAnswer> => {
    asked.push([page, limit]);
    const first = (page - 1) * limit;
    const ids = Array.from({ length: Math.max(0, Math.min(limit, count - first)) }, (_, i) => first + i + 1);
    return { count, triggers: ids.map((id) => ({ id }) as Trigger) };
  };
  return { ask, asked };
}

describe('loadUncategorizedPage', () => {
  it.each([
    ['a page with rows is kept', 250, 2, 2, 100, [[2, 100]]],
    ['the last page with rows is kept', 250, 3, 3, 50, [[3, 100]]],
    ['a page past the end steps back to the last page', 100, 2, 1, 100, [[2, 100], [1, 100]]],
    ['several pages past the end step back to the last page', 150, 4, 2, 50, [[4, 100], [2, 100]]],
    ['no activities at all stay on the page asked, empty', 0, 2, 2, 0, [[2, 100]]],
    ['no activities on page 1', 0, 1, 1, 0, [[1, 100]]]
  ] as const)('%s', async (_name, count, page, expectedPage, rows, asked) => {
    const fake = command(count);
    const answer = await loadUncategorizedPage(fake.ask, page, 100);
    expect(answer.page).toBe(expectedPage);
    expect(answer.count).toBe(count);
    expect(answer.triggers).toHaveLength(rows);
    expect(fake.asked).toEqual(asked);
  });
});
