import { describe, expect, it } from 'vitest';
import { CalendarDate } from '@internationalized/date';
import { DayView, pageWithin } from '../src/lib/dayView.svelte';

const dec16 = new CalendarDate(2026, 12, 16);
const dec17 = new CalendarDate(2026, 12, 17);

// The Home page's state after a drag on December 16 and a move to page 3 of its activities.
function browsedSixteenth() {
  const view = new DayView(dec16);
  view.selectionStart = new Date(2026, 11, 16, 8, 59, 59);
  view.selectionEnd = new Date(2026, 11, 16, 9, 10, 1);
  view.page = 3;
  return view;
}

describe('DayView', () => {
  it('lists the selection while there is one, else the whole day', () => {
    const view = browsedSixteenth();
    expect(view.activityRange).toEqual({ from: new Date(2026, 11, 16, 8, 59, 59), to: new Date(2026, 11, 16, 9, 10, 1) });
    view.selectionStart = view.selectionEnd = null;
    expect(view.activityRange).toEqual({ from: new Date(2026, 11, 16, 0, 0, 0), to: new Date(2026, 11, 16, 23, 59, 59) });
  });

  // The picker, the midnight timer and the two events all show a day through showDay.
  it.each([
    ['another day', dec17],
    ['the same day again', dec16]
  ])('showing %s clears the selection and returns to page 1', (_name, day) => {
    const view = browsedSixteenth();
    const before = view.bounds;
    view.showDay(day);
    expect(view.day).toEqual(day);
    expect(view.selectionStart).toBeNull();
    expect(view.selectionEnd).toBeNull();
    expect(view.page).toBe(1);
    expect(view.bounds).not.toBe(before);
    expect(view.activityRange).toEqual({
      from: new Date(day.year, day.month - 1, day.day, 0, 0, 0),
      to: new Date(day.year, day.month - 1, day.day, 23, 59, 59)
    });
  });

  it.each([
    ['a page within the answer is kept', 3, 5, 3, true],
    ['the last page is kept', 3, 3, 3, true],
    ['a page past the answer falls back to its last page', 3, 2, 2, false],
    ['an empty answer falls back to page 1', 3, 0, 1, false],
    ['page 1 of an empty answer is kept', 1, 0, 1, true]
  ])('%s', (_name, page, pageCount, expected, shown) => {
    const view = new DayView(dec17);
    view.page = page;
    expect(view.acceptPageCount(pageCount)).toBe(shown);
    expect(view.page).toBe(expected);
    expect(pageWithin(page, pageCount)).toBe(expected);
  });
});
