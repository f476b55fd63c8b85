// What the Categorize form offers and sends for one uncategorized activity.
import type { NewKeyword } from './api/commands';
import type { Trigger } from './api/types';
import { domainOf } from './format';
import { appNameOf } from './kinds';

export interface CategorizeSource {
  url?: string;
  title?: string;
  appName?: string;
  domain?: string;
}

export function categorizeSource(trigger: Pick<Trigger, 'url' | 'title' | 'executableName'>): CategorizeSource {
  const url = trigger.url ?? undefined;
  return {
    url,
    title: trigger.title ?? undefined,
    appName: appNameOf(trigger.executableName),
    domain: url ? domainOf(url) : undefined
  };
}

/** The App cell: domain, else application name, else title, else "Idle". */
export function categorizeAppCell(source: CategorizeSource): string {
  return source.domain || source.appName || source.title || 'Idle';
}

/** The keyword choices: the application name, then the domain and the whole URL when there is one. */
export function keywordOptions(source: CategorizeSource): string[] {
  const options: string[] = [];
  if (source.appName) options.push(source.appName);
  if (source.url) {
    if (source.domain !== undefined) options.push(source.domain);
    options.push(source.url);
  }
  return [...new Set(options)];
}

export function categorizeRequest(
  source: CategorizeSource,
  categoryId: number,
  keyword: string,
  isProductive: boolean | null,
  isPrivate: boolean
): NewKeyword {
  return {
    categoryId,
    keyword,
    isProductive,
    submitted: isPrivate,
    checkInTitle: false,
    checkInUrl: keyword === source.domain || keyword === source.url,
    checkInExecutableName: keyword === source.appName
  };
}
