// Display helpers shared by several pages.

/** Whole seconds as "1h 1m", "59s" or "0s"; seconds are shown only below one minute. */
export function formatDuration(seconds: number): string {
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  const rest = seconds % 60;
  const parts: string[] = [];
  if (hours > 0) parts.push(`${hours}h`);
  if (minutes > 0) parts.push(`${minutes}m`);
  if (hours === 0 && minutes === 0 && (rest > 0 || parts.length === 0)) parts.push(`${rest}s`);
  return parts.length === 0 ? '0s' : parts.join(' ');
}

/** Where `value` lies between `low` and `high`, as a whole percentage rounded up and clamped. */
export function percentOf(value: number, low: number, high: number): number {
  if (low >= high) return 100;
  if (value < low) return 0;
  if (value > high) return 100;
  return Math.ceil(((value - low) / (high - low)) * 100);
}

/**
 * The largest share printed as a number. A day with focus time but no tracked total answers a
 * share too large to mean anything (the largest 64-bit number); above this it reads "> 999".
 */
export const SHARE_SHOWN_MAX = 999;

/** A whole percentage as printed before "%": the number itself, or ">999" past the shown maximum. */
export function formatShare(value: number): string {
  if (Number.isNaN(value)) return '0';
  return value > SHARE_SHOWN_MAX ? `>${SHARE_SHOWN_MAX}` : String(value);
}

const DOMAIN = /^(?:https?:\/\/)?(?:www\.)?(.*?)(?:\/|$)/;

/** The host of an address without scheme and "www."; the whole text when no host can be cut out. */
export function domainOf(url: string): string {
  const match = DOMAIN.exec(url);
  return match && match[1] ? match[1] : url;
}

/**
 * Whether `search`, read as a case-insensitive pattern, matches somewhere in `text`.
 * A search text that is not a valid pattern (say, half of a pair of brackets while the user is
 * still typing) is compared as plain text so that lists keep working.
 */
export function matchesSearch(text: string, search: string): boolean {
  let pattern: RegExp;
  try {
    pattern = new RegExp(search, 'i');
  } catch {
    return text.toLowerCase().includes(search.toLowerCase());
  }
  return pattern.test(text);
}

/** "December 17, 2026" */
export function formatLongDate(date: Date): string {
  return date.toLocaleDateString('en-US', { month: 'long', day: 'numeric', year: 'numeric' });
}

/** "Dec 17, 2026" */
export function formatShortDate(date: Date): string {
  return date.toLocaleDateString('en-US', { month: 'short', day: 'numeric', year: 'numeric' });
}

/** "Thursday, December 17, 2026" */
export function formatDayHeading(date: Date): string {
  return date.toLocaleDateString('en-US', {
    weekday: 'long',
    month: 'long',
    day: 'numeric',
    year: 'numeric'
  });
}

/** Local time of day in the web view's own locale format. */
export function formatTimeOfDay(date: Date): string {
  return date.toLocaleTimeString();
}
