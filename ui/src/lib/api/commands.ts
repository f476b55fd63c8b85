// One wrapper per native command: the command's name, its camelCase arguments (absent ones left
// out), dates sent as UTC text with milliseconds, and trigger dates handed back as Date objects.
import { invoke } from './transport';
import type {
  CategoryRow,
  DailyCategoryRow,
  DailyKeywordReportRow,
  KeywordRow,
  ProductivityReport,
  Timeline,
  TimelineTrigger,
  Trigger
} from './types';

export const DEFAULT_PAGE_LIMIT = 17;

interface WireDates {
  dateFrom: string;
  dateTo: string;
}

type Wire<T> = Omit<T, 'dateFrom' | 'dateTo'> & WireDates;

/** A date as "2026-12-17T08:00:00.000Z". */
export function toWireDate(date: Date): string {
  return date.toISOString();
}

export function withDates<T extends { dateFrom: Date; dateTo: Date }>(row: Wire<T>): T {
  return { ...row, dateFrom: new Date(row.dateFrom), dateTo: new Date(row.dateTo) } as unknown as T;
}

const range = (from: Date, to: Date) => ({ from: toWireDate(from), to: toWireDate(to) });

// Lookups

export const selectCategories = (search?: string) =>
  invoke<CategoryRow[]>('select_categories', { search: search ? search : undefined });

export const selectCategoryById = (id: number) =>
  invoke<CategoryRow>('select_category_by_id', { id });

export const selectCategoryKeywords = (categoryId: number) =>
  invoke<KeywordRow[]>('select_category_keywords', { categoryId });

export const selectKeywords = () => invoke<KeywordRow[]>('select_keywords');

export const selectKeywordById = (keywordId: number) =>
  invoke<KeywordRow>('select_keyword_by_id', { keywordId });

export const selectKeywordCategories = (keywordId: number) =>
  invoke<CategoryRow[]>('select_keyword_categories', { keywordId });

// Reports

export const selectCategoryReports = (id: number, from: Date, to: Date) =>
  invoke<number | null>('select_category_reports', { id, ...range(from, to) });

export const selectKeywordReports = (id: number, from: Date, to: Date) =>
  invoke<number | null>('select_keyword_reports', { id, ...range(from, to) });

export const selectDailyCategoryReports = (from: Date, to: Date) =>
  invoke<DailyCategoryRow[]>('select_daily_category_reports', range(from, to));

export const selectDailyKeywordReports = (from: Date, to: Date) =>
  invoke<DailyKeywordReportRow[]>('select_daily_keyword_reports', range(from, to));

export const selectDailyProductivityReports = (from: Date, to: Date) =>
  invoke<ProductivityReport>('select_daily_productivity_reports', range(from, to));

export async function selectTimelineTriggers(from: Date, to: Date): Promise<Timeline> {
  const [totalSeconds, maxSeconds, triggers] = await invoke<
    [number, number, Wire<TimelineTrigger>[]]
  >('select_timeline_triggers', range(from, to));
  return { totalSeconds, maxSeconds, triggers: triggers.map((t) => withDates<TimelineTrigger>(t)) };
}

// Paged activity lists

type WirePage = [number, Wire<Trigger>[]];
const triggersOf = (rows: Wire<Trigger>[]) => rows.map((t) => withDates<Trigger>(t));

export async function selectTriggersWithPagination(
  from: Date,
  to: Date,
  currentPage = 1,
  limit = DEFAULT_PAGE_LIMIT
): Promise<{ pageCount: number; triggers: Trigger[] }> {
  const [pageCount, rows] = await invoke<WirePage>('select_triggers_with_pagination', {
    ...range(from, to),
    currentPage,
    limit
  });
  return { pageCount, triggers: triggersOf(rows) };
}

export async function selectCategoryTriggersWithPagination(
  categoryId: number | null,
  currentPage = 1,
  limit = DEFAULT_PAGE_LIMIT
): Promise<[number, Trigger[]]> {
  const [pageCount, rows] = await invoke<WirePage>('select_category_triggers_with_pagination', {
    categoryId,
    currentPage,
    limit
  });
  return [pageCount, triggersOf(rows)];
}

export async function selectKeywordTriggersWithPagination(
  keywordId: number,
  currentPage = 1,
  limit = DEFAULT_PAGE_LIMIT
): Promise<[number, Trigger[]]> {
  const [pageCount, rows] = await invoke<WirePage>('select_keyword_triggers_with_pagination', {
    keywordId,
    currentPage,
    limit
  });
  return [pageCount, triggersOf(rows)];
}

export async function selectAllUncategorizedTriggersWithPagination(
  currentPage = 1,
  limit = DEFAULT_PAGE_LIMIT
): Promise<{ count: number; triggers: Trigger[] }> {
  const [count, rows] = await invoke<WirePage>(
    'select_all_uncategorized_triggers_with_pagination',
    { currentPage, limit }
  );
  return { count, triggers: triggersOf(rows) };
}

// Writes

export const insertCategory = (categoryName: string) =>
  invoke<number>('insert_category', { categoryName });

export interface NewKeyword {
  categoryId: number;
  keyword: string;
  isProductive: boolean | null;
  submitted?: boolean;
  checkInTitle: boolean;
  checkInUrl: boolean;
  checkInExecutableName: boolean;
}

export const insertCategoryKeyword = ({ submitted = false, ...rest }: NewKeyword) =>
  invoke<number>('insert_category_keyword', {
    categoryId: rest.categoryId,
    keyword: rest.keyword,
    isProductive: rest.isProductive,
    submitted,
    checkInTitle: rest.checkInTitle,
    checkInUrl: rest.checkInUrl,
    checkInExecutableName: rest.checkInExecutableName
  });

export const updateCategories = async (categories: CategoryRow[]) => {
  await invoke('update_categories', { categories });
};

export const updateKeywords = async (keywords: KeywordRow[]) => {
  await invoke('update_keywords', { keywords });
};

export const deleteCategory = async (categoryId: number) => {
  await invoke('delete_category', { categoryId });
};

export const deleteCategoryKeyword = async (categoryId: number, keywordId: number) => {
  await invoke('delete_category_keyword', { categoryId, keywordId });
};

export const deleteAllTriggerKeywordsByKeywordId = async (keywordId: number) => {
  await invoke('delete_all_trigger_keywords_by_keyword_id', { keywordId });
};

export const deleteAllUncategorizedTriggers = async () => {
  await invoke('delete_all_uncategorized_triggers');
};

export const deleteAllData = async () => {
  await invoke('delete_all_data');
};

export const matchPastTriggers = async () => {
  await invoke('match_past_triggers');
};

// System

export const checkAccessibilityPermission = () =>
  invoke<boolean | null>('check_accessibility_permission');

export const requestAccessibilityPermission = async () => {
  await invoke('request_accessibility_permission');
};

export const openUrl = async (url: string) => {
  await invoke('open_url', { url });
};

export const setIsDataCollectionEnabled = async (isEnabled: boolean) => {
  await invoke('set_is_data_collection_enabled', { isEnabled });
};
