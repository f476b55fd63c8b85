import { sveltekit } from '@sveltejs/kit/vite';
import tailwindcss from '@tailwindcss/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [tailwindcss(), sveltekit()],
  test: {
    include: ['tests/**/*.test.ts'],
    environment: 'node',
    // Day bounds and midnights are computed in the local zone; a zone with summer time makes the
    // tests meaningful whatever zone the machine runs in.
    env: { TZ: 'Europe/Berlin' }
  }
});
