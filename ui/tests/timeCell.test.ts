import { describe, expect, it } from 'vitest';
import { formatTimeOfDay } from '../src/lib/format';
import { formatTimeCell, timeSpanOf } from '../src/lib/timeCell';

describe('Time cells', () => {
  const at = (y: number, mo: number, d: number, h: number, mi = 0) => new Date(y, mo - 1, d, h, mi, 5);
  it.each([
    ['one day', [at(2026, 12, 16, 9), at(2026, 12, 16, 23, 59)], 'time', ''],
    ['a span across midnight', [at(2026, 12, 16, 23, 59), at(2026, 12, 17, 0, 1)], 'day', 'Dec 16, '],
    ['several days', [at(2026, 12, 7, 9), at(2026, 12, 16, 9)], 'day', 'Dec 7, '],
    ['across a new year', [at(2026, 12, 16, 9), at(2027, 1, 2, 9)], 'year', 'Dec 16, 2026, ']
  ] as const)('%s', (_name, dates, span, dayPart) => {
    expect(timeSpanOf([...dates])).toBe(span);
    const first = dates[0];
    expect(formatTimeCell(first, span)).toBe(dayPart + formatTimeOfDay(first));
  });

  it('an empty page shows times only', () => {
    expect(timeSpanOf([])).toBe('time');
  });
});
