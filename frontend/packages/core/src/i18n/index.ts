/// <reference types="vite/client" />
// Texts by key in the chosen language. zh-CN is the default; the choice persists in localStorage.
//
// A language is its catalog file (catalogs/<code>.json) plus one entry in LANGUAGES below.
//
// Catalog format: a flat object, key → text, `{name}` placeholders. A text that counts has its
// plain key for the general ("other") form, which is the only form Chinese needs, and may add
// `key#zero`, `key#one`, `key#two`, `key#few`, `key#many` for the other plural categories of its
// language (Intl.PluralRules); the number that decides is the `count` parameter.
import { useSyncExternalStore } from 'react';
import KEYS from 'virtual:quillora-catalog-keys';
import { inflateSync } from 'fflate';

interface Language {
  /** BCP 47 tag, for Intl, the document's lang and Accept-Language. */
  readonly tag: string;
  /** The language's name in itself, as the language menu shows it. */
  readonly name: string;
  readonly dir?: 'rtl';
  /** The locale Intl formats with, where it must say more than the tag (a numbering system). */
  readonly intl?: string;
}

/** Every language the app offers, in menu order. */
const LANGUAGES = {
  zh: { tag: 'zh-CN', name: '简体中文' },
  'zh-TW': { tag: 'zh-TW', name: '繁體中文' },
  en: { tag: 'en', name: 'English' },
  // Arabic-Indic digits, as the catalog's own texts write them; ICU's default for "ar" changed
  // between versions.
  ar: { tag: 'ar', name: 'العربية', dir: 'rtl', intl: 'ar-u-nu-arab' },
  ja: { tag: 'ja', name: '日本語' },
  ko: { tag: 'ko', name: '한국어' },
  th: { tag: 'th', name: 'ไทย' },
  ur: { tag: 'ur', name: 'اردو', dir: 'rtl' },
  de: { tag: 'de', name: 'Deutsch' },
  es: { tag: 'es', name: 'Español' },
  fr: { tag: 'fr', name: 'Français' },
  it: { tag: 'it', name: 'Italiano' },
  nl: { tag: 'nl', name: 'Nederlands' },
  pl: { tag: 'pl', name: 'Polski' },
  'pt-BR': { tag: 'pt-BR', name: 'Português (Brasil)' },
  ru: { tag: 'ru', name: 'Русский' },
  tr: { tag: 'tr', name: 'Türkçe' },
  vi: { tag: 'vi', name: 'Tiếng Việt' },
  id: { tag: 'id', name: 'Bahasa Indonesia' },
  hi: { tag: 'hi', name: 'हिन्दी' },
  bn: { tag: 'bn', name: 'বাংলা' },
} as const satisfies Record<string, Language>;

export type Locale = keyof typeof LANGUAGES;
export const LOCALES = Object.keys(LANGUAGES) as Locale[];
/** The BCP 47 tag of each locale, for Intl and Accept-Language. */
export const LOCALE_TAGS: Readonly<Record<Locale, string>> = Object.fromEntries(
  LOCALES.map((l) => [l, LANGUAGES[l].tag]),
) as Record<Locale, string>;
/** Each language's own name ("العربية", "日本語"), the same whatever the current language. */
export const LOCALE_NAMES: Readonly<Record<Locale, string>> = Object.fromEntries(
  LOCALES.map((l) => [l, LANGUAGES[l].name]),
) as Record<Locale, string>;

function intlLocale(locale: Locale): string {
  const language: Language = LANGUAGES[locale];
  return language.intl ?? language.tag;
}

export function localeDirection(locale: Locale): 'ltr' | 'rtl' {
  const language: Language = LANGUAGES[locale];
  return language.dir ?? 'ltr';
}

export type Catalog = Readonly<Record<string, string>>;
export type TFunction = (key: string, params?: Record<string, string | number>) => string;

// The catalogs ride in the one script as JSON text, not as object literals: the engine only scans
// a string literal at start, where a literal of every language's texts had to be parsed, compiled
// and run. The build writes the keys once (KEYS) and each catalog as its texts in the keys' order,
// every language but the default one compressed (build/catalogs.ts). Only the language in use is
// read, and only when it is first needed.
const TEXTS = import.meta.glob<string>('./catalogs/*.json', { eager: true, query: '?raw', import: 'default' });
const SOURCES: Partial<Record<string, string>> = Object.fromEntries(
  Object.entries(TEXTS).map(([file, text]) => [file.replace(/^.*\/|\.json$/g, ''), text]),
);
const parsed = new Map<string, Catalog>();
let keys: readonly string[] | null = null;

/** A catalog's JSON text: as it is, or from "<inflated size>:<Base64 of raw DEFLATE>". */
function catalogJson(text: string): string {
  const colon = text.indexOf(':');
  if (text.startsWith('[') || colon < 0) return text;
  const binary = atob(text.slice(colon + 1));
  const packed = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) packed[i] = binary.charCodeAt(i);
  const size = Number(text.slice(0, colon));
  const json = inflateSync(packed, { out: new Uint8Array(size) });
  if (json.length !== size) throw new Error('a compressed catalog inflates to another size than announced');
  return new TextDecoder('utf-8', { fatal: true }).decode(json);
}

function parsedCatalog(locale: string): Catalog | undefined {
  let catalog = parsed.get(locale);
  if (catalog === undefined) {
    const text = SOURCES[locale];
    if (text === undefined) return undefined;
    const names = (keys ??= JSON.parse(KEYS) as string[]);
    const texts = JSON.parse(catalogJson(text)) as (string | null)[];
    const entries: Record<string, string> = {};
    for (let i = 0; i < texts.length; i++) {
      const value = texts[i];
      if (value !== null) entries[names[i]] = value;
    }
    catalog = entries;
    parsed.set(locale, catalog);
  }
  return catalog;
}

const STORAGE_KEY = 'quillora.locale';

function isLocale(value: unknown): value is Locale {
  return typeof value === 'string' && Object.prototype.hasOwnProperty.call(LANGUAGES, value);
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
// Made when a text first needs one: the engine's first Intl object loads ICU's locale data
// (about 5 ms and 5 MiB here), which the first screen, with no number in it, need not wait for.
let numbers: Intl.NumberFormat | null = null;
let plurals: Intl.PluralRules | null = null;
const listeners = new Set<() => void>();

function applyToDocument(): void {
  if (typeof document === 'undefined') return;
  document.documentElement.lang = LOCALE_TAGS[current];
  document.documentElement.dir = localeDirection(current);
}
applyToDocument();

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

/** The locale the formatters hand to Intl ("ar-u-nu-arab" for Arabic). */
export function formatLocale(): string {
  return intlLocale(current);
}

export function setLocale(locale: Locale): void {
  if (!isLocale(locale) || locale === current) return;
  current = locale;
  numbers = null;
  plurals = null;
  try {
    globalThis.localStorage?.setItem(STORAGE_KEY, locale);
  } catch {
    // Not persisted; the choice still holds for this run.
  }
  applyToDocument();
  notify();
}

/** Replaces every catalog (the pseudo-locale of the tests); null restores the real ones. */
export function setCatalogOverride(catalog: Catalog | null): void {
  override = catalog;
  notify();
}

/** A listed locale's catalog; only a language whose file exists may be listed. */
export function catalogFor(locale: Locale): Catalog {
  const catalog = parsedCatalog(locale);
  if (!catalog) throw new Error(`no catalog file for locale ${locale}`);
  return catalog;
}

export function subscribeLocale(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export const PLURAL_SEPARATOR = '#';
const PLACEHOLDER = /\{(\w+)\}/g;

function lookup(catalog: Catalog, key: string): string | undefined {
  return Object.prototype.hasOwnProperty.call(catalog, key) ? catalog[key] : undefined;
}

function pluralCategory(count: number): Intl.LDMLPluralRule {
  plurals ??= new Intl.PluralRules(intlLocale(current));
  return plurals.select(count);
}

function formatNumber(value: number): string {
  numbers ??= new Intl.NumberFormat(intlLocale(current));
  return numbers.format(value);
}

/**
 * The text for a key, placeholders filled; a missing key shows as ⟦key⟧ so it is seen at once.
 * Numbers are written with the language's digits and grouping; a numeric `count` picks the
 * plural form.
 */
export const t: TFunction = (key, params) => {
  const catalog = override ?? parsedCatalog(current) ?? {};
  const count = params?.count;
  const text =
    (typeof count === 'number' ? lookup(catalog, `${key}${PLURAL_SEPARATOR}${pluralCategory(count)}`) : undefined) ??
    lookup(catalog, key);
  if (text === undefined) return `⟦${key}⟧`;
  if (!params) return text;
  return text.replace(PLACEHOLDER, (whole, name: string) => {
    if (!Object.prototype.hasOwnProperty.call(params, name)) return whole;
    const value = params[name];
    return typeof value === 'number' ? formatNumber(value) : value;
  });
};

let version = 0;
subscribeLocale(() => {
  version += 1;
});

export function useI18n(): { t: TFunction; locale: Locale; setLocale(l: Locale): void } {
  useSyncExternalStore(subscribeLocale, () => version);
  return { t, locale: current, setLocale };
}
