// Loading a page of the Uncategorized Activities dialog.
import type { Trigger } from './api/types';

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
