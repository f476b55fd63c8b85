export type PageItem = number | 'ellipsis';

export function pageCountOf(count: number, limit: number): number {
  return Math.ceil(count / limit);
}

/** The page buttons for `pages` pages around `current`, with an ellipsis wherever numbers skip. */
export function pageItems(pages: number, current: number): PageItem[] {
  const numbers = new Set<number>([1, pages]);
  const add = (from: number, to: number) => {
    for (let n = from; n <= to; n++) numbers.add(n);
  };
  if (pages < 7) add(1, pages);
  else if (current < 4) add(2, 4);
  else if (current > pages - 3) add(pages - 3, pages - 1);
  else add(current - 1, current + 1);
  const sorted = [...numbers].filter((n) => n >= 1 && n <= pages).sort((a, b) => a - b);
  const items: PageItem[] = [];
  sorted.forEach((n, i) => {
    if (i > 0 && n !== sorted[i - 1] + 1) items.push('ellipsis');
    items.push(n);
  });
  return items;
}
