// Texts by key in the chosen language. zh-CN is the default; the choice persists in localStorage.
import { useSyncExternalStore } from 'react';
import en from './catalogs/en.json';
import zh from './catalogs/zh.json';

export type Locale = 'zh' | 'en';
/** Every language the app offers, in menu order; a language is its catalog plus one entry here. */
export const LOCALES: readonly Locale[] = ['zh', 'en'];
/** The BCP 47 tag of each locale, for Intl and Accept-Language. */
export const LOCALE_TAGS: Readonly<Record<Locale, string>> = { zh: 'zh-CN', en: 'en' };

export type Catalog = Readonly<Record<string, string>>;
export type TFunction = (key: string, params?: Record<string, string | number>) => string;

const CATALOGS: Readonly<Record<Locale, Catalog>> = { zh, en };
const STORAGE_KEY = 'quillora.locale';

function isLocale(value: unknown): value is Locale {
  return typeof value === 'string' && (LOCALES as readonly string[]).includes(value);
}

function storedLocale(): Locale {
  try {
    const value = globalThis.localStorage?.getItem(STORAGE_KEY);
    if (isLocale(value)) return value;
  } catch {
    // Storage refused (private mode, quota): the default stands.
  }
  return 'zh';
}

let current: Locale = storedLocale();
let override: Catalog | null = null;
if (typeof document !== 'undefined') document.documentElement.lang = LOCALE_TAGS[current];
const listeners = new Set<() => void>();

function notify(): void {
  for (const listener of listeners) listener();
}

export function getLocale(): Locale {
  return current;
}

/** The tag of the current locale ("zh-CN", "en"). */
export function localeTag(): string {
  return LOCALE_TAGS[current];
}

export function setLocale(locale: Locale): void {
  if (!isLocale(locale) || locale === current) return;
  current = locale;
  try {
    globalThis.localStorage?.setItem(STORAGE_KEY, locale);
  } catch {
    // Not persisted; the choice still holds for this run.
  }
  if (typeof document !== 'undefined') document.documentElement.lang = LOCALE_TAGS[locale];
  notify();
}

/** Replaces every catalog (the pseudo-locale of the tests); null restores the real ones. */
export function setCatalogOverride(catalog: Catalog | null): void {
  override = catalog;
  notify();
}

export function catalogFor(locale: Locale): Catalog {
  return CATALOGS[locale];
}

export function subscribeLocale(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

const PLACEHOLDER = /\{(\w+)\}/g;

/** The text for a key, placeholders filled; a missing key shows as ⟦key⟧ so it is seen at once. */
export const t: TFunction = (key, params) => {
  const catalog = override ?? CATALOGS[current];
  const text = Object.prototype.hasOwnProperty.call(catalog, key) ? catalog[key] : undefined;
  if (text === undefined) return `⟦${key}⟧`;
  if (!params) return text;
  return text.replace(PLACEHOLDER, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole,
  );
};

let version = 0;
subscribeLocale(() => {
  version += 1;
});

export function useI18n(): { t: TFunction; locale: Locale; setLocale(l: Locale): void } {
  useSyncExternalStore(subscribeLocale, () => version);
  return { t, locale: current, setLocale };
}
