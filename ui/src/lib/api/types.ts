// Shapes of the rows that cross the bridge.

export interface CategoryRow {
  id: number;
  name: string;
}

export interface KeywordRow {
  id: number;
  keyword: string;
  checkInTitle: boolean;
  checkInUrl: boolean;
  checkInExecutableName: boolean;
  isProductive: boolean | null;
  isDisabled: boolean;
}

export interface Trigger {
  id: number;
  title: string | null;
  url: string | null;
  bundleIdentifier: string | null;
  executableName: string | null;
  keywords: KeywordRow[];
  dateFrom: Date;
  dateTo: Date;
}

export interface TimelineTrigger {
  dateFrom: Date;
  dateTo: Date;
  seconds: number;
  isProductive: boolean | null;
  isFocused: boolean;
  /** Set and cleared by the timeline's drag selection. */
  selected?: boolean;
}

export interface DailyKeywordReportRow {
  id: number;
  keyword: string;
  isProductive: boolean | null;
  seconds: number;
}

export interface DailyCategoryRow {
  id: number | null;
  name: string | null;
  seconds: number;
}

export interface ProductivityReport {
  totalSeconds: number;
  productivePercentage: number;
  unproductivePercentage: number;
  neutralPercentage: number;
  productiveSeconds: number;
  unproductiveSeconds: number;
  focusedSeconds: number;
  focusedPercentage: number;
  neutralSeconds: number;
}

export interface Timeline {
  totalSeconds: number;
  maxSeconds: number;
  triggers: TimelineTrigger[];
}
