import { Store } from '$lib/api/plugins';

export const ssr = false;
export const prerender = true;

export async function load() {
  // One handle on the settings store, shared with the native side, for every page.
  const store = await Store.load('.settings').catch(() => null);
  return { store };
}
