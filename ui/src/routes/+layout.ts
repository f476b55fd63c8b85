import { Store } from '$lib/api/plugins';

export const ssr = false;
export const prerender = true;

export async function load() {
  // Under `vite dev` in an ordinary browser there is no native side; a stand-in answers instead.
  // The condition is false in a build, which then carries no trace of the stand-in.
  if (import.meta.env.DEV && !window.webkit?.messageHandlers?.orrely) {
    await import('../../tests/screens/mock-bridge.js');
  }
  // One handle on the settings store, shared with the native side, for every page.
  const store = await Store.load('.settings').catch(() => null);
  return { store };
}
