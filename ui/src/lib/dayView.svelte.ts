// What the Home page shows: one local calendar day, an optional range chosen on its timeline, and
// the page of its activity table.
import type { CalendarDate } from '@internationalized/date';
import { dayBounds, type DayBounds } from './days';

/** The page to show when an answer offers `pageCount` pages: a page past them falls back to the last. */
export function pageWithin(page: number, pageCount: number): number {
  const last = Math.max(1, pageCount);
  return page > last ? last : page;
}

export class DayView {
  day = $state<CalendarDate>() as CalendarDate;
  // Assigning the day, even to the same date, makes a new bounds object and so asks again.
  bounds = $state<DayBounds>() as DayBounds;
  selectionStart = $state<Date | null>(null);
  selectionEnd = $state<Date | null>(null);
  page = $state(1);

  constructor(day: CalendarDate) {
    this.showDay(day);
  }

  /**
   * Shows `day` (the same one again included). A selection or a page number of the day shown
   * before says nothing about this one, so both start afresh.
   */
  showDay(day: CalendarDate) {
    this.day = day;
    this.bounds = dayBounds(day);
    this.selectionStart = null;
    this.selectionEnd = null;
    this.page = 1;
  }

  /** The range the activity table lists: the selection when there is one, else the whole day. */
  get activityRange(): DayBounds {
    return { from: this.selectionStart ?? this.bounds.from, to: this.selectionEnd ?? this.bounds.to };
  }

  /**
   * Takes the page count of an activity answer. When the page shown lies past it, moves to the
   * last page and answers false: that answer's (empty) rows are not worth showing.
   */
  acceptPageCount(pageCount: number): boolean {
    const page = pageWithin(this.page, pageCount);
    if (page === this.page) return true;
    this.page = page;
    return false;
  }
}
