// The pulse of a small attention dot: a ring that grows and fades around it. It is drawn a few
// frames a second, and only while the window has the focus and is visible. Without GPU compositing
// every frame the page changes is a repaint of the whole view (about 10 ms of CPU on a software
// renderer), so a CSS animation at the display's rate costs a sixth of a core for as long as the
// dot is shown; this one costs a few repaints a second while the user looks at the window, and
// nothing while it waits in the background.

export interface PulseFrame {
  transform: string;
  opacity: string;
}

// One cycle: the ring grows to twice the dot and fades out, then rests hidden for two frames.
export const pulseFrames: readonly PulseFrame[] = [
  { transform: 'scale(1)', opacity: '0.75' },
  { transform: 'scale(1.33)', opacity: '0.5' },
  { transform: 'scale(1.67)', opacity: '0.25' },
  { transform: 'scale(2)', opacity: '0' },
  { transform: 'scale(2)', opacity: '0' },
  { transform: 'scale(2)', opacity: '0' }
];
export const pulseFrameMs = 250;
// While the pulse is stopped the ring is hidden and only the dot shows.
export const restingFrame: PulseFrame = { transform: 'scale(1)', opacity: '0' };

// What the pulse needs of the page: the defaults are the browser's own.
export interface PulseHost {
  hasFocus(): boolean;
  hidden(): boolean;
  listen(onChange: () => void): () => void;
  setInterval(run: () => void, ms: number): unknown;
  clearInterval(id: unknown): void;
}

export const browserHost = (): PulseHost => ({
  hasFocus: () => document.hasFocus(),
  hidden: () => document.hidden,
  listen(onChange) {
    window.addEventListener('focus', onChange);
    window.addEventListener('blur', onChange);
    document.addEventListener('visibilitychange', onChange);
    return () => {
      window.removeEventListener('focus', onChange);
      window.removeEventListener('blur', onChange);
      document.removeEventListener('visibilitychange', onChange);
    };
  },
  setInterval: (run, ms) => window.setInterval(run, ms),
  clearInterval: (id) => window.clearInterval(id as number)
});

// A Svelte action for the ring's element.
export function pulse(node: { style: PulseFrame }, host: PulseHost = browserHost()) {
  let timer: unknown = null;
  let frame = 0;
  const show = (f: PulseFrame) => {
    // Writing an unchanged value repaints nothing.
    if (node.style.transform !== f.transform) node.style.transform = f.transform;
    if (node.style.opacity !== f.opacity) node.style.opacity = f.opacity;
  };
  const update = () => {
    const running = host.hasFocus() && !host.hidden();
    if (running && timer === null) {
      frame = 0;
      show(pulseFrames[0]);
      timer = host.setInterval(() => {
        frame = (frame + 1) % pulseFrames.length;
        show(pulseFrames[frame]);
      }, pulseFrameMs);
    } else if (!running && timer !== null) {
      host.clearInterval(timer);
      timer = null;
      show(restingFrame);
    } else if (!running) {
      show(restingFrame);
    }
  };
  const stopListening = host.listen(update);
  update();
  return {
    destroy() {
      stopListening();
      if (timer !== null) host.clearInterval(timer);
      timer = null;
    }
  };
}
