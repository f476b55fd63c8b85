// Page views, sent only when an analytics host was configured at build time.
import { ANALYTICS_DOMAIN, ANALYTICS_HOST } from './config';

export interface PageView {
  n: 'pageview';
  u: string;
  d: string;
  r: string | null;
  w: number;
  h: 0;
}

export function pageView(url: string, referrer: string, width: number, domain: string): PageView {
  return { n: 'pageview', u: url, d: domain, r: referrer || null, w: width, h: 0 };
}

export function sendPageView(host = ANALYTICS_HOST): void {
  if (!host) return;
  const body = pageView(location.href, document.referrer, window.innerWidth, ANALYTICS_DOMAIN);
  fetch(`${host}/api/event`, {
    method: 'POST',
    headers: { 'Content-Type': 'text/plain' },
    body: JSON.stringify(body)
  }).catch(() => {});
}
