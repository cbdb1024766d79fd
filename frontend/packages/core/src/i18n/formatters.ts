// Dates, relative times, counts, sizes and percentages, in the current locale through Intl.
import { serverNow } from '../http/timeSync';
import { formatLocale } from './index';

function toDate(value: string | Date): Date {
  return value instanceof Date ? value : new Date(value);
}

const DATE_STYLES: Readonly<Record<'date' | 'datetime' | 'time', Intl.DateTimeFormatOptions>> = {
  date: { year: 'numeric', month: 'long', day: 'numeric' },
  datetime: { year: 'numeric', month: 'numeric', day: 'numeric', hour: '2-digit', minute: '2-digit' },
  time: { hour: '2-digit', minute: '2-digit' },
};

/** A date in the local time zone; an unreadable value shows as an em dash. */
export function formatDate(iso: string | Date, style: 'date' | 'datetime' | 'time' = 'date'): string {
  const date = toDate(iso);
  if (Number.isNaN(date.getTime())) return '—';
  return new Intl.DateTimeFormat(formatLocale(), DATE_STYLES[style]).format(date);
}

const UNITS: [Intl.RelativeTimeFormatUnit, number][] = [
  ['year', 365 * 24 * 3600],
  ['month', 30 * 24 * 3600],
  ['week', 7 * 24 * 3600],
  ['day', 24 * 3600],
  ['hour', 3600],
  ['minute', 60],
];

/** "3 分钟前", "2 days ago", measured against the service's clock. */
export function formatRelative(iso: string | Date, now: number = serverNow()): string {
  const date = toDate(iso);
  if (Number.isNaN(date.getTime())) return '—';
  const seconds = Math.round((date.getTime() - now) / 1000);
  const format = new Intl.RelativeTimeFormat(formatLocale(), { numeric: 'auto' });
  for (const [unit, size] of UNITS) {
    if (Math.abs(seconds) >= size) return format.format(Math.trunc(seconds / size), unit);
  }
  return format.format(0, 'second');
}

export function formatCount(n: number): string {
  return new Intl.NumberFormat(formatLocale(), { maximumFractionDigits: 0 }).format(n);
}

const BYTE_UNITS = ['KB', 'MB', 'GB', 'TB'];

/** "512 B", "12.3 MB": steps of 1024, one decimal, so the 20 MiB image limit reads "20.0 MB". */
export function formatBytes(n: number): string {
  if (!Number.isFinite(n) || n < 1024) {
    return `${new Intl.NumberFormat(formatLocale(), { maximumFractionDigits: 0 }).format(Math.max(0, n || 0))} B`;
  }
  let value = n;
  let unit = -1;
  while (value >= 1024 && unit < BYTE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const text = new Intl.NumberFormat(formatLocale(), { minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(value);
  return `${text} ${BYTE_UNITS[unit]}`;
}

/** A fraction 0..1 as a whole percentage ("42%"). */
export function formatPercent(fraction: number): string {
  const clamped = Number.isFinite(fraction) ? Math.min(1, Math.max(0, fraction)) : 0;
  return new Intl.NumberFormat(formatLocale(), { style: 'percent', maximumFractionDigits: 0 }).format(clamped);
}
