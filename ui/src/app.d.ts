// See https://svelte.dev/docs/kit/types#app.d.ts
declare global {
  namespace App {}
}

interface ImportMetaEnv {
  readonly VITE_ANALYTICS_HOST?: string;
  readonly VITE_ANALYTICS_DOMAIN?: string;
  readonly VITE_DONATION_URL?: string;
  readonly VITE_CONTACT_URL?: string;
}

export {};
