// Scales and ticks of the line charts.
import { SHARE_SHOWN_MAX } from './format';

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

/**
 * The top of a percentage axis from the data's real range: shares past the shown maximum (a day
 * with focus time but no tracked total) do not stretch it; they are drawn at the top of an axis
 * that reaches at least a full share.
 */
export function shareAxisMax(values: number[], shownMax = SHARE_SHOWN_MAX): number {
  let max = 0;
  let beyond = false;
  for (const v of values) {
    if (!Number.isFinite(v) || v > shownMax) beyond = true;
    else if (v > max) max = v;
  }
  return beyond ? Math.max(max, 100) : max;
}

const DURATION_STEPS = [60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400];

/** Tick values in seconds on whole minutes and hours, so that their labels read as round times. */
export function durationTicks(max: number, count = 4): number[] {
  if (!(max > 0)) return [0];
  const raw = max / count;
  const step = DURATION_STEPS.find((s) => s >= raw) ?? Math.ceil(raw / 86400) * 86400;
  const ticks: number[] = [];
  for (let v = 0; ; v += step) {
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
