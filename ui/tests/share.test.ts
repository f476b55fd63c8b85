import { describe, expect, it } from 'vitest';
import { formatShare } from '../src/lib/format';
import { shareAxisMax, valueTicks } from '../src/lib/chart';

// What select_daily_productivity_reports answers for focus time on a day without a tracked total,
// as the page receives it.
const UNBOUNDED = Number('9223372036854775807');

describe('formatShare', () => {
  it.each([
    [0, '0'],
    [67, '67'],
    [150, '150'],
    [999, '999'],
    [1000, '>999'],
    [UNBOUNDED, '>999'],
    [Infinity, '>999'],
    [NaN, '0']
  ])('%s reads %s', (value, text) => {
    expect(formatShare(value)).toBe(text);
  });
});

describe('shareAxisMax', () => {
  it.each([
    ['ordinary shares', [0, 34, 67, 17], 67],
    ['focus above the total is real data', [40, 150, 10], 150],
    ['an unbounded share does not stretch the axis', [40, UNBOUNDED, 67, 10], 100],
    ['nor does it when the rest is larger', [UNBOUNDED, 150], 150],
    ['only empty days', [0, 0, 0], 0],
    ['an unbounded share on otherwise empty days still gets a full axis', [0, UNBOUNDED, 0], 100]
  ])('%s', (_name, values, max) => {
    expect(shareAxisMax(values)).toBe(max);
  });

  it('the axis drawn for a week with such a day ends at 100, not near 1e19', () => {
    const ticks = valueTicks(shareAxisMax([34, 67, UNBOUNDED, 0, 0, 12, 90, 100]));
    expect(ticks).toEqual([0, 25, 50, 75, 100]);
  });
});
