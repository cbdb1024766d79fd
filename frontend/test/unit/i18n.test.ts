import { afterEach, describe, expect, it } from 'vitest';
import { formatBytes, formatCount, formatDate, formatPercent, formatRelative } from '../../packages/core/src/i18n/formatters';
import { catalogFor, getLocale, LOCALES, setLocale, t } from '../../packages/core/src/i18n/index';
import { disablePseudoLocale, enablePseudoLocale, hardCodedTexts } from '../../packages/core/src/i18n/pseudo';
import { recordServerDate, resetClockForTests } from '../../packages/core/src/http/timeSync';

afterEach(() => {
  setLocale('zh');
  disablePseudoLocale();
  resetClockForTests();
});

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe('catalogs', () => {
  it('every locale has the same keys as zh', () => {
    const keys = Object.keys(catalogFor('zh')).sort();
    for (const locale of LOCALES) expect(Object.keys(catalogFor(locale)).sort()).toEqual(keys);
  });

  it('every text has the same placeholders in every locale, and none is empty', () => {
    const zh = catalogFor('zh');
    for (const locale of LOCALES) {
      const catalog = catalogFor(locale);
      for (const [key, text] of Object.entries(zh)) {
        expect(placeholders(catalog[key] ?? ''), `${locale} ${key}`).toEqual(placeholders(text));
        expect((catalog[key] ?? '').trim().length, `${locale} ${key}`).toBeGreaterThan(0);
      }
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
    expect(t('auth.expired')).toBe('Your session has expired. Please sign in again.');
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
