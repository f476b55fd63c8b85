// The per-day totals of a detail page's date range.
import type { CalendarDate } from '@internationalized/date';
import { perDaySeries } from './days';

export interface SecondsSeries {
  points: { date: Date; values: { seconds: number } }[];
  total: number;
}

/** Asks `query` for every day of the range at once; a null answer counts as 0. */
export async function secondsSeries(
  start: CalendarDate,
  end: CalendarDate,
  query: (from: Date, to: Date) => Promise<number | null>
): Promise<SecondsSeries> {
  const series = await perDaySeries(start, end, query);
  const points = series.map((p) => ({ date: p.date, values: { seconds: p.value ?? 0 } }));
  return { points, total: points.reduce((sum, p) => sum + p.values.seconds, 0) };
}
