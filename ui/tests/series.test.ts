import { describe, expect, it } from 'vitest';
import { CalendarDate } from '@internationalized/date';
import { durationTicks, labelIndices, valueTicks } from '../src/lib/chart';
import { secondsSeries } from '../src/lib/rangeSeries';

describe('secondsSeries', () => {
  it('a day without data is a point of 0 and adds nothing to the total', async () => {
    const answers: Record<number, number | null> = { 15: 600, 16: null, 17: 30 };
    const series = await secondsSeries(new CalendarDate(2026, 12, 15), new CalendarDate(2026, 12, 17), async (from) =>
      answers[from.getDate()]
    );
    expect(series.points.map((p) => p.values.seconds)).toEqual([600, 0, 30]);
    expect(series.total).toBe(630);
  });

  it('a range of a single day gives one point equal to that day', async () => {
    const day = new CalendarDate(2026, 12, 17);
    const series = await secondsSeries(day, day, async () => 42);
    expect(series.points).toHaveLength(1);
    expect(series.total).toBe(42);
  });

  it('the default range of today minus seven days gives eight points', async () => {
    const end = new CalendarDate(2026, 12, 17);
    const series = await secondsSeries(end.subtract({ days: 7 }), end, async () => 1);
    expect(series.points).toHaveLength(8);
    expect(series.points[0].date).toEqual(new Date(2026, 11, 10));
  });
});

describe('chart ticks', () => {
  it.each([
    [0, [0]],
    [80, [0, 20, 40, 60, 80]],
    [100, [0, 25, 50, 75, 100]],
    [7, [0, 2, 4, 6, 8]],
    [6000, [0, 2000, 4000, 6000]]
  ])('largest value %d -> %o', (max, ticks) => {
    expect(valueTicks(max)).toEqual(ticks);
  });

  it.each([
    [8, 10, [0, 1, 2, 3, 4, 5, 6, 7]],
    [31, 8, [0, 4, 8, 12, 16, 20, 24, 28]],
    [0, 5, []],
    [3, 0, [0]]
  ])('%i labels with room for %i -> %o', (length, room, indices) => {
    expect(labelIndices(length, room)).toEqual(indices);
  });
});

describe('duration ticks', () => {
  it.each([
    [0, [0]],
    [100, [0, 60, 120]],
    [6000, [0, 1800, 3600, 5400, 7200]],
    [3600, [0, 900, 1800, 2700, 3600]],
    [40000, [0, 10800, 21600, 32400, 43200]]
  ])('largest value %d s -> %o', (max, ticks) => {
    expect(durationTicks(max)).toEqual(ticks);
  });
});
