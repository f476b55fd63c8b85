// Scales and ticks of the line charts.

/** Up to `count` + 1 round tick values from 0 to at least `max`. */
export function valueTicks(max: number, count = 4): number[] {
  if (!(max > 0)) return [0];
  const raw = max / count;
  const magnitude = 10 ** Math.floor(Math.log10(raw));
  const step = [1, 2, 2.5, 5, 10].map((m) => m * magnitude).find((s) => s >= raw) ?? raw;
  const ticks: number[] = [];
  for (let v = 0; v < max + step; v += step) {
    ticks.push(v);
    if (v >= max) break;
  }
  return ticks;
}

/** Indices of the labels to draw on the date axis so that at most `room` labels fit. */
export function labelIndices(length: number, room: number): number[] {
  if (length <= 0) return [];
  const every = Math.max(1, Math.ceil(length / Math.max(1, room)));
  const out: number[] = [];
  for (let i = 0; i < length; i += every) out.push(i);
  return out;
}
