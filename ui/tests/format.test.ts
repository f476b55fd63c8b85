import { describe, expect, it } from 'vitest';
import {
  domainOf,
  formatDayHeading,
  formatDuration,
  formatLongDate,
  formatShortDate,
  matchesSearch,
  percentOf
} from '../src/lib/format';

describe('formatDuration', () => {
  it.each([
    [0, '0s'],
    [1, '1s'],
    [59, '59s'],
    [60, '1m'],
    [61, '1m'],
    [3599, '59m'],
    [3600, '1h'],
    [3661, '1h 1m'],
    [7322, '2h 2m'],
    [86400, '24h'],
    [90061, '25h 1m']
  ])('%i seconds -> %s', (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });
});

describe('percentOf', () => {
  it.each([
    [5, 0, 0, 100],
    [1, 0, 3, 34],
    [0, 0, 10, 0],
    [12, 0, 10, 100],
    [-1, 0, 10, 0],
    [10, 0, 10, 100],
    [1, 0, 1000, 1],
    [5, 10, 5, 100],
    [15, 10, 20, 50]
  ])('%d in %d..%d -> %d', (value, low, high, expected) => {
    expect(percentOf(value, low, high)).toBe(expected);
  });
});

describe('domainOf', () => {
  it.each([
    ['https://www.example.com/path?q=1', 'example.com'],
    ['http://example.com', 'example.com'],
    ['www.github.com/user', 'github.com'],
    ['example.com:8080/x', 'example.com:8080'],
    ['localhost', 'localhost'],
    ['https://sub.www.site.org/', 'sub.www.site.org'],
    ['', ''],
    ['https://', 'https://'],
    ['/only/path', '/only/path']
  ])('%s -> %s', (url, domain) => {
    expect(domainOf(url)).toBe(domain);
  });
});

describe('matchesSearch', () => {
  it.each([
    ['GitHub', 'git', true],
    ['GitHub', 'HUB', true],
    ['GitHub', 'lab', false],
    ['anything', '.', true],
    ['', '.', false],
    ['abc', '', true],
    ['xyz', 'a|z', true],
    ['mmm', 'a|z', false],
    ['a.b', 'a.b', true],
    ['axb', 'a.b', true],
    ['f(x', 'f(', true], // not a valid pattern: compared as plain text
    ['fx', 'f(', false]
  ])('%s ~ %s -> %s', (text, search, expected) => {
    expect(matchesSearch(text, search)).toBe(expected);
  });
});

describe('date formats', () => {
  const date = new Date(2026, 11, 17, 9, 30);
  it('long, short and heading forms are English (United States)', () => {
    expect(formatLongDate(date)).toBe('December 17, 2026');
    expect(formatShortDate(date)).toBe('Dec 17, 2026');
    expect(formatDayHeading(date)).toBe('Thursday, December 17, 2026');
  });
});
