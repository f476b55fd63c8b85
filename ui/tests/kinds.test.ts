import { describe, expect, it } from 'vitest';
import { appColumn, kindOfProductivity, titleColumn, urlLabel } from '../src/lib/kinds';
import { categorizeAppCell, categorizeRequest, categorizeSource, keywordOptions } from '../src/lib/categorize';

type Row = { url: string | null; executableName: string | null; title: string | null };
const row = (url: string | null, executableName: string | null, title: string | null): Row => ({
  url,
  executableName,
  title
});

describe('App column of activity tables', () => {
  it.each([
    [row('https://www.github.com/x', 'Firefox', 'Repo'), 'www.github.com'],
    [row(null, 'Firefox', 'Repo'), 'Firefox'],
    [row(null, 'C:\\Program Files\\Code.exe', 'Repo'), 'Code.exe'],
    [row(null, null, 'Repo'), 'Repo'],
    [row(null, null, null), 'Idle'],
    [row('about:blank', 'Firefox', 'Blank'), 'Firefox'], // no host part to show
    [row('http://example.com', null, null), 'example.com']
  ])('%o -> %s', (trigger, text) => {
    expect(appColumn(trigger)).toBe(text);
  });
});

describe('Title and URL columns', () => {
  it.each([
    [null, 'Unknown'],
    ['', 'Unknown'],
    ['Inbox', 'Inbox']
  ])('title %o -> %s', (title, text) => expect(titleColumn(title)).toBe(text));

  it.each([
    ['https://example.com/a', 'example.com/a'],
    ['http://example.com/a', 'http://example.com/a'],
    ['https://a.com/?next=https://b.com', 'a.com/?next=https://b.com']
  ])('url %s -> %s', (url, text) => expect(urlLabel(url)).toBe(text));
});

describe('kindOfProductivity', () => {
  it.each([
    [true, 'productive'],
    [false, 'unproductive'],
    [null, 'neutral'],
    [undefined, 'neutral']
  ])('%o -> %s', (value, kind) => expect(kindOfProductivity(value)).toBe(kind));
});

describe('Categorize form', () => {
  const withUrl = categorizeSource(row('https://www.example.com/page', 'C:\\Apps\\Firefox', 'Example'));
  const withoutUrl = categorizeSource(row(null, 'Terminal', 'bash'));

  it('App cell drops "www." through domainOf, unlike the activity table', () => {
    expect(categorizeAppCell(withUrl)).toBe('example.com');
    expect(categorizeAppCell(withoutUrl)).toBe('Terminal');
    expect(categorizeAppCell(categorizeSource(row(null, null, 'T')))).toBe('T');
    expect(categorizeAppCell(categorizeSource(row(null, null, null)))).toBe('Idle');
  });

  it('offers the application name, then the domain and the whole URL', () => {
    expect(keywordOptions(withUrl)).toEqual(['Firefox', 'example.com', 'https://www.example.com/page']);
    expect(keywordOptions(withoutUrl)).toEqual(['Terminal']);
    expect(keywordOptions(categorizeSource(row(null, null, 'x')))).toEqual([]);
  });

  it.each([
    ['Firefox', false, true],
    ['example.com', true, false],
    ['https://www.example.com/page', true, false]
  ])('choosing %s sends checkInUrl %s and checkInExecutableName %s', (keyword, url, app) => {
    expect(categorizeRequest(withUrl, 7, keyword, true, true)).toEqual({
      categoryId: 7,
      keyword,
      isProductive: true,
      submitted: true,
      checkInTitle: false,
      checkInUrl: url,
      checkInExecutableName: app
    });
  });

  it('a public keyword is sent as not submitted', () => {
    expect(categorizeRequest(withoutUrl, 3, 'Terminal', null, false)).toMatchObject({
      submitted: false,
      isProductive: null,
      checkInUrl: false,
      checkInExecutableName: true
    });
  });
});
