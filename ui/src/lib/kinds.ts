// The four colour kinds and how trigger rows are shown.
import type { Trigger } from './api/types';

export type Kind = 'productive' | 'focus' | 'unproductive' | 'neutral';

export function kindOfProductivity(isProductive: boolean | null | undefined): Kind {
  if (isProductive === true) return 'productive';
  if (isProductive === false) return 'unproductive';
  return 'neutral';
}

/** The chart colour of a kind, as a style variable of the global style sheet. */
export const chartColor = (kind: Kind) => `var(--${kind})`;

/** Background colour class of bars, blocks and card edges. */
export const barClass: Record<Kind, string> = {
  productive: 'bg-teal-400',
  focus: 'bg-sky-400',
  unproductive: 'bg-rose-400',
  neutral: 'bg-muted-foreground'
};

export const textClass: Record<Kind, string> = {
  productive: 'text-teal-400',
  focus: 'text-sky-400',
  unproductive: 'text-rose-400',
  neutral: 'text-muted-foreground'
};

export const borderClass: Record<Kind, string> = {
  productive: 'border-teal-400',
  focus: 'border-sky-400',
  unproductive: 'border-rose-400',
  neutral: 'border-muted-foreground'
};

/** Keyword badges: muted when neutral, teal or rose with dark text otherwise. */
export const badgeClass: Record<Kind, string> = {
  productive: 'bg-teal-400 text-teal-900 border-teal-400',
  focus: 'bg-sky-400 text-sky-900 border-sky-400',
  unproductive: 'bg-rose-400 text-rose-900 border-rose-400',
  neutral: 'bg-muted text-muted-foreground'
};

const present = (text: string | null | undefined): text is string =>
  text !== null && text !== undefined && text !== '';

/** The application name without any folder before its last backslash. */
export function appNameOf(executableName: string | null | undefined): string | undefined {
  if (!present(executableName)) return undefined;
  return executableName.split('\\').pop();
}

/** The App column of activity tables: URL host, else application name, else title, else "Idle". */
export function appColumn(trigger: Pick<Trigger, 'url' | 'executableName' | 'title'>): string {
  const host = trigger.url ? trigger.url.split('/')[2] : undefined;
  if (present(host)) return host;
  const app = appNameOf(trigger.executableName);
  if (present(app)) return app;
  if (present(trigger.title)) return trigger.title;
  return 'Idle';
}

/** The Title column: the title, or "Unknown". */
export const titleColumn = (title: string | null | undefined) => (present(title) ? title : 'Unknown');

/** The URL as shown in tables: its first "https://" removed. */
export const urlLabel = (url: string) => url.replace('https://', '');
