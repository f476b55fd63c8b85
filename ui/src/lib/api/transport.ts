// The page's only way to the native side: one script message handler that answers with a promise,
// and native events delivered as "orrely:event" DOM events.

type Args = Record<string, unknown>;

interface MessageHandler {
  postMessage(message: { cmd: string; args: Args }): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { orrely?: MessageHandler } };
  }
}

function handler(): MessageHandler {
  const found = window.webkit?.messageHandlers?.orrely;
  if (!found) throw 'The native bridge is not available';
  return found;
}

/** Turns whatever a rejection carries into its text. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (error === undefined || error === null) return 'Unknown error';
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}

/** Leaves out the keys whose value is undefined: an absent argument is not sent at all. */
export function withoutAbsent(args: Args): Args {
  const out: Args = {};
  for (const [key, value] of Object.entries(args)) if (value !== undefined) out[key] = value;
  return out;
}

/** Calls a command; the promise rejects with the command's error text. */
export async function invoke<T>(cmd: string, args: Args = {}): Promise<T> {
  try {
    return (await handler().postMessage({ cmd, args: withoutAbsent(args) })) as T;
  } catch (error) {
    throw errorText(error);
  }
}

export const EVENT_NAME = 'orrely:event';

export interface EventDetail<T> {
  event: string;
  payload: T;
}

export type UnlistenFn = () => void;

let nextHandlerId = 1;

/**
 * Subscribes to a native event. The subscription is announced to the native side first (so it is
 * checked like any other call); the returned function ends it.
 */
export async function listen<T>(event: string, callback: (payload: T) => void): Promise<UnlistenFn> {
  const handlerId = nextHandlerId++;
  const eventId = await invoke<number>('plugin:event|listen', { event, handler: handlerId });
  const onEvent = (e: Event) => {
    const detail = (e as CustomEvent<EventDetail<T>>).detail;
    if (detail && detail.event === event) callback(detail.payload);
  };
  window.addEventListener(EVENT_NAME, onEvent);
  return () => {
    window.removeEventListener(EVENT_NAME, onEvent);
    invoke('plugin:event|unlisten', { event, eventId }).catch(() => {});
  };
}

/**
 * Subscribes for the life of a component: call the result from the component's clean-up. A
 * clean-up that runs before the subscription is in place still ends it once it is.
 */
export function listenWhileMounted<T>(event: string, callback: (payload: T) => void): UnlistenFn {
  let stopped = false;
  let stop: UnlistenFn | undefined;
  listen(event, callback)
    .then((fn) => {
      if (stopped) fn();
      else stop = fn;
    })
    .catch(() => {});
  return () => {
    stopped = true;
    stop?.();
  };
}
