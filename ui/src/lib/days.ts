// Calendar days of the local time zone and the query ranges made from them.
import { CalendarDate, getLocalTimeZone, today } from '@internationalized/date';

export interface DayBounds {
  from: Date;
  to: Date;
}

export interface DayEntry extends DayBounds {
  day: CalendarDate;
}

export interface SeriesPoint<T> {
  date: Date;
  value: T;
}

export function todayLocal(): CalendarDate {
  return today(getLocalTimeZone());
}

/** The day at 00:00:00 and at 23:59:59 local time. */
export function dayBounds(day: CalendarDate): DayBounds {
  return {
    from: new Date(day.year, day.month - 1, day.day, 0, 0, 0),
    to: new Date(day.year, day.month - 1, day.day, 23, 59, 59)
  };
}

/** A calendar day as a local date object at 00:00:00. */
export function dayStartDate(day: CalendarDate): Date {
  return dayBounds(day).from;
}

/** One entry per day from `end` back to `start`, both included (newest first). */
export function daysBackwards(start: CalendarDate, end: CalendarDate): DayEntry[] {
  const entries: DayEntry[] = [];
  for (let day = end; day.compare(start) >= 0; day = day.subtract({ days: 1 })) {
    entries.push({ day, ...dayBounds(day) });
  }
  return entries;
}

/**
 * Asks `query` once per day of the range, all at the same time, and gives the answers oldest first,
 * each with the day's 00:00:00 date object.
 */
export async function perDaySeries<T>(
  start: CalendarDate,
  end: CalendarDate,
  query: (from: Date, to: Date) => Promise<T>
): Promise<SeriesPoint<T>[]> {
  const entries = daysBackwards(start, end);
  const answers = await Promise.all(entries.map((entry) => query(entry.from, entry.to)));
  return entries.map((entry, i) => ({ date: entry.from, value: answers[i] })).reverse();
}

/** The next local midnight, keeping the milliseconds of `now`, as the Home page's timer wants it. */
export function nextMidnight(now: Date): Date {
  const next = new Date(now);
  next.setDate(next.getDate() + 1);
  next.setHours(0, 0, 0);
  return next;
}
