// Addresses chosen at build time. Empty means the feature stays off: no analytics request is ever
// made, and the donation and contact links do nothing.
export const ANALYTICS_HOST: string = import.meta.env.VITE_ANALYTICS_HOST ?? '';
export const ANALYTICS_DOMAIN: string = import.meta.env.VITE_ANALYTICS_DOMAIN ?? 'net.zennary.Orrely';
export const DONATION_URL: string = import.meta.env.VITE_DONATION_URL ?? '';
export const CONTACT_URL: string = import.meta.env.VITE_CONTACT_URL ?? '';
export const PAGE_LIMIT = 17;
