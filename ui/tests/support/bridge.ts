// A stand-in for the native message handler: records every call and answers from a table.
import { vi } from 'vitest';

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export type Answer = (args: Record<string, unknown>) => unknown;

export function installBridge(answers: Record<string, Answer | unknown> = {}) {
  const calls: Call[] = [];
  const target = new EventTarget();
  const postMessage = vi.fn(async ({ cmd, args }: Call) => {
    calls.push({ cmd, args });
    const answer = answers[cmd];
    return typeof answer === 'function' ? (answer as Answer)(args) : (answer ?? null);
  });
  const fakeWindow = Object.assign(target, {
    webkit: { messageHandlers: { orrely: { postMessage } } }
  });
  vi.stubGlobal('window', fakeWindow);
  return { calls, postMessage, window: fakeWindow };
}

export function emit(target: EventTarget, event: string, payload: unknown) {
  target.dispatchEvent(new CustomEvent('orrely:event', { detail: { event, payload } }));
}
