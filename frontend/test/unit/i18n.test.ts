import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { formatBytes, formatCount, formatDate, formatPercent, formatRelative } from '../../packages/core/src/i18n/formatters';
import {
  catalogFor,
  getLocale,
  LOCALE_NAMES,
  LOCALE_TAGS,
  LOCALES,
  localeDirection,
  PLURAL_SEPARATOR,
  setCatalogOverride,
  setLocale,
  t,
} from '../../packages/core/src/i18n/index';
import { disablePseudoLocale, enablePseudoLocale, hardCodedTexts } from '../../packages/core/src/i18n/pseudo';
import { recordServerDate, resetClockForTests } from '../../packages/core/src/http/timeSync';

afterEach(() => {
  setLocale('zh');
  disablePseudoLocale();
  setCatalogOverride(null);
  resetClockForTests();
});

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
const catalogDir = path.join(path.dirname(fileURLToPath(import.meta.url)), '../../packages/core/src/i18n/catalogs');

describe('catalogs', () => {
  const zh = catalogFor('zh');
  // One table over every listed language: its file exists and holds exactly zh's keys with zh's
  // placeholders; plural forms only for counting texts and only in the language's own categories.
  it.each(LOCALES.map((l) => [l]))('%s', (locale) => {
    expect(existsSync(path.join(catalogDir, `${locale}.json`)), 'catalog file').toBe(true);
    const catalog = catalogFor(locale);
    const categories = new Intl.PluralRules(LOCALE_TAGS[locale]).resolvedOptions().pluralCategories;
    const bases = new Set<string>();
    for (const [key, text] of Object.entries(catalog)) {
      const [base, category, ...rest] = key.split(PLURAL_SEPARATOR);
      bases.add(base);
      expect(Object.prototype.hasOwnProperty.call(zh, base), `${locale}: ${key} is not a zh key`).toBe(true);
      if (category !== undefined) {
        expect(rest, `${locale}: ${key}`).toEqual([]);
        expect(category !== 'other' && categories.includes(category as Intl.LDMLPluralRule), `${locale}: ${key} category`).toBe(true);
        expect(placeholders(zh[base] ?? ''), `${locale}: ${key} counts nothing`).toContain('count');
      }
      expect(placeholders(text), `${locale} ${key}`).toEqual(placeholders(zh[base] ?? ''));
      expect(text.trim().length, `${locale} ${key}`).toBeGreaterThan(0);
    }
    expect([...bases].sort()).toEqual(Object.keys(zh).sort());
  });

  // The script carries the catalogs in a form of its own (the keys once, then each language's
  // texts in their order): what the app reads must be exactly each file's object.
  it.each(LOCALES.map((l) => [l]))('%s reads as its file', (locale) => {
    const text = readFileSync(path.join(catalogDir, `${locale}.json`), 'utf8');
    const file = JSON.parse(text) as Record<string, string>;
    expect(catalogFor(locale)).toStrictEqual(file);
  });

  it('lists each language by its own name, right-to-left for Arabic and Urdu', () => {
    expect(new Set(Object.values(LOCALE_NAMES)).size).toBe(LOCALES.length);
    for (const locale of LOCALES) {
      expect(localeDirection(locale)).toBe(['ar', 'ur'].includes(locale) ? 'rtl' : 'ltr');
    }
  });
});

describe('t', () => {
  it('fills placeholders, leaves unknown ones, and marks a missing key', () => {
    expect(t('auth.smsSent', { seconds: 60 })).toBe('验证码已发送，60 秒后可重新发送');
    expect(t('auth.smsSent')).toBe('验证码已发送，{seconds} 秒后可重新发送');
    expect(t('no.such.key')).toBe('⟦no.such.key⟧');
  });

  it('switches locale, persists the choice and sets the document language', () => {
    setLocale('en');
    expect(getLocale()).toBe('en');
    expect(localStorage.getItem('quillora.locale')).toBe('en');
    expect(document.documentElement.lang).toBe('en');
    expect(document.documentElement.dir).toBe('ltr');
    expect(t('auth.expired')).toBe('Your session has expired. Please sign in again.');
  });

  it('a stored choice is the language of the next start; an unknown one falls back to zh', async () => {
    try {
      for (const [stored, locale, dir] of [
        ['ar', 'ar', 'rtl'],
        ['xx', 'zh', 'ltr'],
      ]) {
        localStorage.setItem('quillora.locale', stored);
        vi.resetModules();
        const fresh = await import('../../packages/core/src/i18n/index');
        expect(fresh.getLocale()).toBe(locale);
        expect(document.documentElement.dir).toBe(dir);
      }
    } finally {
      localStorage.removeItem('quillora.locale');
      document.documentElement.lang = 'zh-CN';
      document.documentElement.dir = 'ltr';
    }
  });

  it("picks the plural form by count and writes numbers the language's way", () => {
    setLocale('en');
    expect(t('teaching.studentCount', { count: 1 })).toBe('1 student');
    expect(t('teaching.studentCount', { count: 0 })).toBe('0 students');
    expect(t('teaching.studentCount', { count: 1200 })).toBe('1,200 students');
    // A count already formatted as text cannot choose: the general form stands.
    expect(t('teaching.studentCount', { count: '1' })).toBe('1 students');
    // Categories the language lacks fall back to the general form.
    setCatalogOverride({ 'x': '{count} general', 'x#one': '{count} one', 'x#few': '{count} few' });
    expect([1, 3].map((count) => t('x', { count }))).toEqual(['1 one', '3 general']);
  });

  it('the pseudo-locale marks every catalog text, so hard-coded words stand out', () => {
    enablePseudoLocale();
    const root = document.createElement('div');
    root.innerHTML = `<h1>${t('auth.restoring')}</h1><p>Loading</p><span>42</span><button aria-label="Close">${t('common.close')}</button><b>王老师</b>`;
    expect(hardCodedTexts(root, ['王老师'])).toEqual(['Loading', 'Close']);
  });
});

describe('formatters in zh-CN', () => {
  it.each([
    [0, '0 B'],
    [1023, '1,023 B'],
    [1024, '1.0 KB'],
    [12.3 * 1024 * 1024, '12.3 MB'],
    [20 * 1024 * 1024, '20.0 MB'],
    [3 * 1024 ** 3, '3.0 GB'],
  ])('bytes %s → %s', (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });

  it('formats counts, percentages and dates', () => {
    expect(formatCount(12345)).toBe('12,345');
    expect(formatPercent(0.426)).toBe('43%');
    expect(formatPercent(2)).toBe('100%');
    expect(formatDate('2026-12-18T08:00:00Z', 'date')).toMatch(/^2026年12月18日$/);
    expect(formatDate('not a date')).toBe('—');
  });

  it('relative times follow the service clock', () => {
    const now = Date.parse('2026-12-18T08:00:00Z');
    expect(formatRelative('2026-12-18T07:57:00Z', now)).toBe('3分钟前');
    expect(formatRelative('2026-12-17T08:00:00Z', now)).toBe('昨天');
    // The desktop clock is an hour behind; five Date headers say so.
    const local = Date.now();
    for (let i = 0; i < 5; i += 1) recordServerDate(new Date(local + 3600_000).toUTCString(), local);
    expect(formatRelative(new Date(local + 3600_000 - 150_000))).toBe('2分钟前');
  });
});

describe('formatters per script', () => {
  const when = '2026-12-18T08:00:00Z';
  const now = Date.parse(when);

  it('Arabic: right to left, Arabic-Indic digits everywhere, plural forms by count', () => {
    setLocale('ar');
    expect(document.documentElement.dir).toBe('rtl');
    expect(document.documentElement.lang).toBe('ar');
    expect(formatCount(12345)).toBe('١٢٬٣٤٥');
    expect(formatBytes(12.3 * 1024 * 1024)).toBe('١٢٫٣ MB');
    expect(formatPercent(0.43)).toMatch(/^٤٣\s?٪/u);
    expect(formatDate(when, 'date')).toMatch(/٢٠٢٦/u);
    expect(formatRelative('2026-12-18T07:57:00Z', now)).toMatch(/٣/u);
    expect([1, 2, 3, 11, 100].map((count) => t('teaching.studentCount', { count }))).toEqual([
      '١ طالب',
      '٢ طالبان',
      '٣ طلاب',
      '١١ طالبًا',
      '١٠٠ طالب',
    ]);
    setLocale('ur');
    expect(document.documentElement.dir).toBe('rtl');
    expect([1, 5].map((count) => t('upload.done', { count }))).toEqual(['1 صفحہ اپ لوڈ ہو گیا', '5 صفحات اپ لوڈ ہو گئے']);
  });

  it('Thai: the Buddhist era and Thai month names, left to right', () => {
    setLocale('th');
    expect(document.documentElement.dir).toBe('ltr');
    expect(formatDate(new Date(2026, 11, 18), 'date')).toBe('18 ธันวาคม 2569');
    expect(formatRelative('2026-12-18T07:57:00Z', now)).toBe('3 นาทีที่ผ่านมา');
    expect(t('teaching.studentCount', { count: 1 })).toBe('นักเรียน 1 คน');
  });

  it('Japanese: era-free dates, 分前, no plural forms', () => {
    setLocale('ja');
    expect(formatDate(new Date(2026, 11, 18), 'date')).toBe('2026年12月18日');
    expect(formatRelative('2026-12-18T07:57:00Z', now)).toBe('3 分前');
    expect(formatBytes(1536)).toBe('1.5 KB');
    expect([1, 2].map((count) => t('upload.done', { count }))).toEqual(['1 ページをアップロードしました', '2 ページをアップロードしました']);
  });
});
