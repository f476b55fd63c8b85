import { describe, expect, it } from 'vitest';
import { pulse, pulseFrameMs, pulseFrames, restingFrame, type PulseHost } from '../src/lib/pulse';

// A window whose focus and visibility the test sets, with a clock the test advances.
function fakeHost(focused: boolean, hidden = false) {
  let listener: (() => void) | null = null;
  const timers = new Map<number, { run: () => void; ms: number }>();
  let next = 1;
  const state = { focused, hidden };
  const host: PulseHost = {
    hasFocus: () => state.focused,
    hidden: () => state.hidden,
    listen(onChange) {
      listener = onChange;
      return () => (listener = null);
    },
    setInterval(run, ms) {
      timers.set(next, { run, ms });
      return next++;
    },
    clearInterval(id) {
      timers.delete(id as number);
    }
  };
  return {
    host,
    timers,
    set(change: Partial<typeof state>) {
      Object.assign(state, change);
      listener?.();
    },
    tick(n = 1) {
      for (let i = 0; i < n; i++) for (const t of [...timers.values()]) t.run();
    },
    listening: () => listener !== null
  };
}

const ring = () => ({ style: { transform: '', opacity: '' } });

describe('pulse', () => {
  it('runs a few frames a second while the window has the focus', () => {
    const w = fakeHost(true);
    const node = ring();
    pulse(node, w.host);
    expect([...w.timers.values()].map((t) => t.ms)).toEqual([pulseFrameMs]);
    const seen = [{ ...node.style }];
    for (let i = 1; i <= pulseFrames.length; i++) {
      w.tick();
      seen.push({ ...node.style });
    }
    expect(seen).toEqual([...pulseFrames, pulseFrames[0]]);
  });

  it.each([
    ['without the focus', { focused: false }],
    ['while hidden', { hidden: true }]
  ])('rests %s and starts again with the focus', (_, change) => {
    const w = fakeHost(true);
    const node = ring();
    pulse(node, w.host);
    w.tick(2);
    w.set(change);
    expect(w.timers.size).toBe(0);
    expect(node.style).toEqual(restingFrame);
    w.set({ focused: true, hidden: false });
    expect(w.timers.size).toBe(1);
    expect(node.style).toEqual(pulseFrames[0]);
  });

  it('shows the resting frame in a window opened in the background, and stops when removed', () => {
    const w = fakeHost(false);
    const node = ring();
    const action = pulse(node, w.host);
    expect(node.style).toEqual(restingFrame);
    expect(w.timers.size).toBe(0);
    w.set({ focused: true });
    action.destroy();
    expect(w.timers.size).toBe(0);
    expect(w.listening()).toBe(false);
  });
});
