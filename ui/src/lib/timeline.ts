// Drag selection on the day timeline.
import type { TimelineTrigger } from './api/types';

export interface Extent {
  left: number;
  width: number;
}

/**
 * Which blocks a drag from `start` to `end` (pixels from the strip's left edge) selects: a block
 * whose extent holds either end of the drag or lies wholly inside it. Null when the drag has no width.
 */
export function selectedBlocks(extents: Extent[], start: number, end: number): boolean[] | null {
  const left = Math.min(start, end);
  const right = Math.max(start, end);
  if (right - left === 0) return null;
  return extents.map((e) => {
    const from = e.left;
    const to = e.left + e.width;
    const holds = (x: number) => x >= from && x <= to;
    return holds(left) || holds(right) || (from >= left && to <= right);
  });
}

/** The query range of the selected groups, widened by one second at each end; null when none. */
export function selectionBounds(
  groups: Pick<TimelineTrigger, 'dateFrom' | 'dateTo'>[],
  selected: boolean[]
): { from: Date; to: Date } | null {
  const chosen = groups
    .filter((_, i) => selected[i])
    .sort((a, b) => a.dateFrom.getTime() - b.dateFrom.getTime());
  if (chosen.length === 0) return null;
  return {
    from: new Date(chosen[0].dateFrom.getTime() - 1000),
    to: new Date(chosen[chosen.length - 1].dateTo.getTime() + 1000)
  };
}

/** The seconds from which a block carries its duration as a label. */
export const labelThreshold = (maxSeconds: number) => Math.ceil(maxSeconds * 0.2);
