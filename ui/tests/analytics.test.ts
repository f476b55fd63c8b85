import { afterEach, describe, expect, it, vi } from 'vitest';
import { pageView, sendPageView } from '../src/lib/analytics';
import { latest } from '../src/lib/latest';

afterEach(() => vi.unstubAllGlobals());

describe('page views', () => {
  it('the body has the agreed keys', () => {
    expect(pageView('orrely://app/reports', '', 1150, 'example.org')).toEqual({
      n: 'pageview',
      u: 'orrely://app/reports',
      d: 'example.org',
      r: null,
      w: 1150,
      h: 0
    });
  });

  it('with no analytics host configured nothing is sent at all', () => {
    const fetch = vi.fn();
    vi.stubGlobal('fetch', fetch);
    sendPageView('');
    expect(fetch).not.toHaveBeenCalled();
  });

  it('with a host, one text/plain POST to {host}/api/event', () => {
    const fetch = vi.fn(() => Promise.resolve(new Response(null)));
    vi.stubGlobal('fetch', fetch);
    vi.stubGlobal('location', { href: 'orrely://app/' });
    vi.stubGlobal('document', { referrer: '' });
    vi.stubGlobal('window', { innerWidth: 800 });
    sendPageView('https://stats.example.org');
    expect(fetch).toHaveBeenCalledWith('https://stats.example.org/api/event', {
      method: 'POST',
      headers: { 'Content-Type': 'text/plain' },
      body: expect.stringContaining('"n":"pageview"')
    });
  });
});

describe('latest', () => {
  it('an older answer arriving after a newer request is dropped', async () => {
    const ask = latest();
    let resolveOld!: (v: string) => void;
    const old = ask(new Promise<string>((r) => (resolveOld = r)));
    const fresh = ask(Promise.resolve('new'));
    const seen: string[] = [];
    old.then((v) => seen.push(v));
    fresh.then((v) => seen.push(v));
    await fresh;
    resolveOld('old');
    await new Promise((r) => setTimeout(r, 0));
    expect(seen).toEqual(['new']);
  });
});
