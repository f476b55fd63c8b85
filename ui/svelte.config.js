import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

/** @type {import('@sveltejs/kit').Config} */
const config = {
  preprocess: vitePreprocess(),
  kit: {
    // Static page shells only; the "[id]" pages are reached client-side and have no shell of their own.
    adapter: adapter({ pages: 'build', assets: 'build', fallback: undefined, strict: false }),
    paths: { relative: false },
    prerender: { handleUnseenRoutes: 'ignore' },
    // A fixed version name keeps two builds of the same sources byte-identical.
    version: { name: '0.17.26', pollInterval: 0 }
  }
};

export default config;
