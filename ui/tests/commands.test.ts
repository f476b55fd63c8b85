import { afterEach, describe, expect, it, vi } from 'vitest';
import * as api from '../src/lib/api/commands';
import { invoke, listen } from '../src/lib/api/transport';
import { Store } from '../src/lib/api/plugins';
import { emit, installBridge } from './support/bridge';

afterEach(() => vi.unstubAllGlobals());

const from = new Date(Date.UTC(2026, 11, 16, 23, 0, 0));
const to = new Date(Date.UTC(2026, 11, 17, 22, 59, 59, 5));
const FROM = '2026-12-16T23:00:00.000Z';
const TO = '2026-12-17T22:59:59.005Z';

const wireTrigger = {
  id: 4,
  title: 'T',
  url: null,
  bundleIdentifier: null,
  executableName: 'App',
  keywords: [],
  dateFrom: '2026-12-17T08:00:00Z',
  dateTo: '2026-12-17T08:10:00.250Z'
};

describe('argument shapes', () => {
  it.each<[string, () => Promise<unknown>, string, Record<string, unknown>]>([
    ['categories without search', () => api.selectCategories(), 'select_categories', {}],
    ['categories with empty search', () => api.selectCategories(''), 'select_categories', {}],
    ['categories with search', () => api.selectCategories('wo'), 'select_categories', { search: 'wo' }],
    ['category by id', () => api.selectCategoryById(5), 'select_category_by_id', { id: 5 }],
    ['category keywords', () => api.selectCategoryKeywords(5), 'select_category_keywords', { categoryId: 5 }],
    ['keywords', () => api.selectKeywords(), 'select_keywords', {}],
    ['keyword by id', () => api.selectKeywordById(9), 'select_keyword_by_id', { keywordId: 9 }],
    ['keyword categories', () => api.selectKeywordCategories(9), 'select_keyword_categories', { keywordId: 9 }],
    ['category reports', () => api.selectCategoryReports(2, from, to), 'select_category_reports', { id: 2, from: FROM, to: TO }],
    ['keyword reports', () => api.selectKeywordReports(3, from, to), 'select_keyword_reports', { id: 3, from: FROM, to: TO }],
    ['daily categories', () => api.selectDailyCategoryReports(from, to), 'select_daily_category_reports', { from: FROM, to: TO }],
    ['daily keywords', () => api.selectDailyKeywordReports(from, to), 'select_daily_keyword_reports', { from: FROM, to: TO }],
    ['productivity', () => api.selectDailyProductivityReports(from, to), 'select_daily_productivity_reports', { from: FROM, to: TO }],
    ['triggers, defaults', () => api.selectTriggersWithPagination(from, to), 'select_triggers_with_pagination', { from: FROM, to: TO, currentPage: 1, limit: 17 }],
    ['triggers, page 3', () => api.selectTriggersWithPagination(from, to, 3, 17), 'select_triggers_with_pagination', { from: FROM, to: TO, currentPage: 3, limit: 17 }],
    ['category triggers', () => api.selectCategoryTriggersWithPagination(6), 'select_category_triggers_with_pagination', { categoryId: 6, currentPage: 1, limit: 17 }],
    ['category triggers, null', () => api.selectCategoryTriggersWithPagination(null, 2), 'select_category_triggers_with_pagination', { categoryId: null, currentPage: 2, limit: 17 }],
    ['keyword triggers', () => api.selectKeywordTriggersWithPagination(8), 'select_keyword_triggers_with_pagination', { keywordId: 8, currentPage: 1, limit: 17 }],
    ['uncategorized', () => api.selectAllUncategorizedTriggersWithPagination(2, 100), 'select_all_uncategorized_triggers_with_pagination', { currentPage: 2, limit: 100 }],
    ['insert category', () => api.insertCategory('Work'), 'insert_category', { categoryName: 'Work' }],
    [
      'insert keyword, submitted by default false',
      () => api.insertCategoryKeyword({ categoryId: 2, keyword: 'git', isProductive: null, checkInTitle: true, checkInUrl: false, checkInExecutableName: false }),
      'insert_category_keyword',
      { categoryId: 2, keyword: 'git', isProductive: null, submitted: false, checkInTitle: true, checkInUrl: false, checkInExecutableName: false }
    ],
    ['update categories', () => api.updateCategories([{ id: 2, name: 'W' }]), 'update_categories', { categories: [{ id: 2, name: 'W' }] }],
    ['delete category', () => api.deleteCategory(2), 'delete_category', { categoryId: 2 }],
    ['unlink', () => api.deleteCategoryKeyword(2, 3), 'delete_category_keyword', { categoryId: 2, keywordId: 3 }],
    ['forget matches', () => api.deleteAllTriggerKeywordsByKeywordId(3), 'delete_all_trigger_keywords_by_keyword_id', { keywordId: 3 }],
    ['delete uncategorized', () => api.deleteAllUncategorizedTriggers(), 'delete_all_uncategorized_triggers', {}],
    ['delete all', () => api.deleteAllData(), 'delete_all_data', {}],
    ['rematch', () => api.matchPastTriggers(), 'match_past_triggers', {}],
    ['check trust', () => api.checkAccessibilityPermission(), 'check_accessibility_permission', {}],
    ['request trust', () => api.requestAccessibilityPermission(), 'request_accessibility_permission', {}],
    ['open url', () => api.openUrl('https://x.org'), 'open_url', { url: 'https://x.org' }],
    ['data collection', () => api.setIsDataCollectionEnabled(true), 'set_is_data_collection_enabled', { isEnabled: true }]
  ])('%s', async (_name, call, cmd, args) => {
    const bridge = installBridge({
      select_triggers_with_pagination: [0, []],
      select_category_triggers_with_pagination: [0, []],
      select_keyword_triggers_with_pagination: [0, []],
      select_all_uncategorized_triggers_with_pagination: [0, []]
    });
    await call();
    expect(bridge.calls).toEqual([{ cmd, args }]);
  });
});

describe('answers', () => {
  it('the timeline answer becomes an object with dates', async () => {
    installBridge({
      select_timeline_triggers: [600, 400, [{ dateFrom: '2026-12-17T08:00:00Z', dateTo: '2026-12-17T08:10:00Z', seconds: 600, isProductive: null, isFocused: true }]]
    });
    const timeline = await api.selectTimelineTriggers(from, to);
    expect(timeline.totalSeconds).toBe(600);
    expect(timeline.maxSeconds).toBe(400);
    expect(timeline.triggers[0].dateFrom).toEqual(new Date('2026-12-17T08:00:00Z'));
    expect(timeline.triggers[0].isFocused).toBe(true);
  });

  it('paged lists hand back dates as Date objects in the agreed shapes', async () => {
    installBridge({
      select_triggers_with_pagination: [3, [wireTrigger]],
      select_category_triggers_with_pagination: [2, [wireTrigger]],
      select_all_uncategorized_triggers_with_pagination: [101, [wireTrigger]]
    });
    const day = await api.selectTriggersWithPagination(from, to);
    expect(day.pageCount).toBe(3);
    expect(day.triggers[0].dateTo.getTime()).toBe(Date.UTC(2026, 11, 17, 8, 10, 0, 250));
    const [pages, rows] = await api.selectCategoryTriggersWithPagination(1);
    expect(pages).toBe(2);
    expect(rows[0].dateFrom).toBeInstanceOf(Date);
    const all = await api.selectAllUncategorizedTriggersWithPagination(1, 100);
    expect(all.count).toBe(101);
    expect(all.triggers[0].executableName).toBe('App');
  });
});

describe('transport', () => {
  it.each([
    ['a text', 'Query returned no rows', 'Query returned no rows'],
    ['an Error', new Error('Command x not found'), 'Command x not found'],
    ['an object', { code: 1 }, '{"code":1}']
  ])('a rejection carrying %s becomes its text', async (_name, reason, text) => {
    installBridge({
      select_keyword_by_id: () => {
        throw reason;
      }
    });
    await expect(api.selectKeywordById(1)).rejects.toBe(text);
  });

  it('without the native bridge a call rejects with a text', async () => {
    vi.stubGlobal('window', {});
    await expect(invoke('select_keywords')).rejects.toBeTypeOf('string');
  });

  it('listen announces itself, filters by event name and unlisten withdraws', async () => {
    const bridge = installBridge({ 'plugin:event|listen': 77 });
    const seen: unknown[] = [];
    const stop = await listen('idleDetected', (payload) => seen.push(payload));
    expect(bridge.calls[0]).toEqual({ cmd: 'plugin:event|listen', args: { event: 'idleDetected', handler: expect.any(Number) } });
    emit(bridge.window, 'idleDetected', true);
    emit(bridge.window, 'newWindowData', 5);
    emit(bridge.window, 'idleDetected', false);
    expect(seen).toEqual([true, false]);
    stop();
    emit(bridge.window, 'idleDetected', true);
    expect(seen).toEqual([true, false]);
    expect(bridge.calls[1]).toEqual({ cmd: 'plugin:event|unlisten', args: { event: 'idleDetected', eventId: 77 } });
  });

  it('the settings store reads [value, exists] pairs', async () => {
    const bridge = installBridge({
      'plugin:store|load': 3,
      'plugin:store|get': (args: Record<string, unknown>) =>
        args.key === 'donationPopupCompleted' ? [true, true] : [null, false]
    });
    const store = await Store.load('.settings');
    expect(await store.get('donationPopupCompleted')).toBe(true);
    expect(await store.get('is_data_collection_enabled')).toBeUndefined();
    await store.set('donationPopupCompleted', true);
    await store.save();
    expect(bridge.calls.map((c) => c.cmd)).toEqual([
      'plugin:store|load',
      'plugin:store|get',
      'plugin:store|get',
      'plugin:store|set',
      'plugin:store|save'
    ]);
    expect(bridge.calls[0].args).toEqual({ path: '.settings' });
    expect(bridge.calls[3].args).toEqual({ rid: 3, key: 'donationPopupCompleted', value: true });
  });
});
