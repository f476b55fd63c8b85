import { describe, expect, it } from 'vitest';
import { CalendarDate } from '@internationalized/date';
import { dayBounds, daysBackwards, nextMidnight, perDaySeries } from '../src/lib/days';

describe('dayBounds', () => {
  it('is the local day from 00:00:00 to 23:59:59', () => {
    const { from, to } = dayBounds(new CalendarDate(2026, 12, 17));
    expect(from.toISOString()).toBe('2026-12-16T23:00:00.000Z'); // Berlin, winter
    expect(to.toISOString()).toBe('2026-12-17T22:59:59.000Z');
  });

  it('follows summer time', () => {
    expect(dayBounds(new CalendarDate(2026, 7, 1)).from.toISOString()).toBe('2026-06-30T22:00:00.000Z');
  });
});

describe('daysBackwards', () => {
  it.each([
    [new CalendarDate(2026, 12, 10), new CalendarDate(2026, 12, 17), 8],
    [new CalendarDate(2026, 12, 17), new CalendarDate(2026, 12, 17), 1],
    [new CalendarDate(2026, 3, 28), new CalendarDate(2026, 3, 30), 3], // across the change to summer time
    [new CalendarDate(2026, 12, 18), new CalendarDate(2026, 12, 17), 0]
  ])('%s to %s gives %i days', (start, end, count) => {
    const days = daysBackwards(start, end);
    expect(days).toHaveLength(count);
    if (count > 0) {
      expect(days[0].day.toString()).toBe(end.toString());
      expect(days[count - 1].day.toString()).toBe(start.toString());
    }
  });
});

describe('perDaySeries', () => {
  it('asks every day at once and gives the answers oldest first', async () => {
    const asked: string[] = [];
    const pending: (() => void)[] = [];
    const promise = perDaySeries(new CalendarDate(2026, 12, 15), new CalendarDate(2026, 12, 17), (from, to) => {
      asked.push(`${from.getDate()}/${to.getHours()}:${to.getMinutes()}:${to.getSeconds()}`);
      return new Promise<number>((resolve) => pending.push(() => resolve(from.getDate())));
    });
    expect(asked).toEqual(['17/23:59:59', '16/23:59:59', '15/23:59:59']);
    // Answer in an order of their own; the series still comes out oldest first.
    pending[1]();
    pending[0]();
    pending[2]();
    const points = await promise;
    expect(points.map((p) => p.value)).toEqual([15, 16, 17]);
    expect(points[0].date).toEqual(new Date(2026, 11, 15));
  });
});

describe('nextMidnight', () => {
  it.each([
    [new Date(2026, 11, 17, 13, 45, 10, 123), new Date(2026, 11, 18, 0, 0, 0, 123)],
    [new Date(2026, 11, 31, 23, 59, 59, 999), new Date(2027, 0, 1, 0, 0, 0, 999)],
    [new Date(2026, 2, 28, 12, 0, 0, 0), new Date(2026, 2, 29, 0, 0, 0, 0)]
  ])('%s -> %s', (now, expected) => {
    expect(nextMidnight(now)).toEqual(expected);
  });
});
