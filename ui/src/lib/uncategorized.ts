// Loading a page of the Uncategorized Activities dialog.
import type { Trigger } from './api/types';
import { formatTimeOfDay } from './format';

export interface UncategorizedAnswer {
  count: number;
  triggers: Trigger[];
}

export interface UncategorizedPage extends UncategorizedAnswer {
  page: number;
}

/**
 * Asks for one page. When that page lies past the end while activities remain (the last rows of the
 * last page were just categorized), the last page that still has rows is asked for instead, so that
 * the dialog does not close and its button does not vanish while there is work left.
 */
export async function loadUncategorizedPage(
  ask: (page: number, limit: number) => Promise<UncategorizedAnswer>,
  page: number,
  limit: number
): Promise<UncategorizedPage> {
  const answer = await ask(page, limit);
  const last = Math.max(1, Math.ceil(answer.count / limit));
  if (answer.triggers.length === 0 && answer.count > 0 && page > last) {
    return { page: last, ...(await ask(last, limit)) };
  }
  return { page, ...answer };
}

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
