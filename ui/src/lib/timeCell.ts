// The Time cells of a table of activities: a time of day is enough while every row ends on the
// same local day; rows from several days need their date, or the reader cannot tell them apart.
import { formatTimeOfDay } from './format';

const dayKey = (date: Date) => `${date.getFullYear()}-${date.getMonth()}-${date.getDate()}`;

/** What the Time cells of one page of rows must tell apart: times of one day, days, or years. */
export type TimeSpan = 'time' | 'day' | 'year';

export function timeSpanOf(dates: Date[]): TimeSpan {
  if (new Set(dates.map(dayKey)).size <= 1) return 'time';
  return new Set(dates.map((d) => d.getFullYear())).size > 1 ? 'year' : 'day';
}

/**
 * A Time cell: the local time of day when all the rows of the page end on the same local day;
 * otherwise the day too ("Dec 16, 10:42:05 PM"), with the year when the rows span several years.
 */
export function formatTimeCell(date: Date, span: TimeSpan): string {
  if (span === 'time') return formatTimeOfDay(date);
  const day = date.toLocaleDateString('en-US', {
    month: 'short',
    day: 'numeric',
    ...(span === 'year' ? { year: 'numeric' } : {})
  });
  return `${day}, ${formatTimeOfDay(date)}`;
}

/** Width of the Time column for each span, so the longer cells are not cut. */
export const timeColumnClass: Record<TimeSpan, string> = { time: 'w-28', day: 'w-44', year: 'w-56' };
