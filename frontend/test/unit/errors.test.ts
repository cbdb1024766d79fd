import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import {
  ApiError,
  errorMessage,
  EXPORT_CODES,
  INVALID_ANSWER,
  isOffline,
  isUnauthorized,
  LAN_CODES,
  NATIVE_TEXT_KEYS,
  NativeError,
  nativeTextKey,
} from '../../packages/core/src/auth/errors';
import { catalogFor, type TFunction } from '../../packages/core/src/i18n/index';

const repo = path.join(__dirname, '../../..');
const read = (file: string) => readFileSync(path.join(repo, file), 'utf8');

const zh = catalogFor('zh');
const en = catalogFor('en');
function tFor(catalog: Readonly<Record<string, string>>): TFunction {
  return (key, params) => {
    const text = catalog[key];
    if (text === undefined) return `⟦${key}⟧`;
    return text.replace(/\{(\w+)\}/g, (w, n: string) => (params && n in params ? String(params[n]) : w));
  };
}
const tZh = tFor(zh);
const tEn = tFor(en);

/** The C++ string literals holding Chinese text (the user-facing ones), joined across lines. */
function chineseLiterals(source: string): string[] {
  const out: string[] = [];
  for (const m of source.matchAll(/"((?:[^"\\\n]|\\.)*)"/g)) {
    if (/[\u4e00-\u9fff]/.test(m[1])) out.push(m[1].replace(/\\"/g, '"'));
  }
  return out;
}

describe('native texts against the native sources', () => {
  it('every file, print and LAN record text has a catalog entry whose zh text is the native text', () => {
    const texts = [
      ...chineseLiterals(read('core/src/native_files/file_messages.h')),
      ...chineseLiterals(read('core/src/native_print/print_commands.cpp')),
      // The LAN capability record's limitations and the name of a typed-in device.
      ...chineseLiterals(read('core/src/native_lan/macos.cpp')),
      ...chineseLiterals(read('core/src/native_lan/device_tickets.h')),
    ];
    expect(texts.length).toBeGreaterThan(50);
    for (const text of texts) {
      const key = nativeTextKey(text);
      expect(key, text).toBeDefined();
      expect(zh[key!], text).toBe(text);
      expect(en[key!], text).toBeDefined();
    }
  });

  it('every LAN code in the native table has a key and the native message as its zh text', () => {
    const source = read('core/src/native_lan/lan_error.cpp');
    const rows = [...source.matchAll(/\{"([A-Z_]+)",\s*"([^"]+)"\}/g)].map((m) => [m[1], m[2]]);
    expect(rows.length).toBe(13);
    for (const [code, message] of rows) {
      expect(LAN_CODES as readonly string[]).toContain(code);
      expect(zh[`native.lan.${code}`]).toBe(message);
      expect(en[`native.lan.${code}`]).toBeDefined();
    }
    const generic = source.match(/kGeneric = "([^"]+)"/)![1];
    expect(zh['native.lan.generic']).toBe(generic);
  });

  it('every export and share code has both texts, equal to the native ones', () => {
    const source = read('core/src/native_export/export_errors.cpp');
    const rows = [...source.matchAll(/\{"(\w+)",\s*"([^"]+)",\s*"([^"]+)"\}/g)].map((m) => [m[1], m[2], m[3]]);
    expect(rows.length).toBe(7);
    for (const [code, exportText, shareText] of rows) {
      expect(EXPORT_CODES as readonly string[]).toContain(code);
      expect(zh[`native.export.${code}`]).toBe(exportText);
      expect(zh[`native.share.${code}`]).toBe(shareText);
      expect(en[`native.export.${code}`]).toBeDefined();
      expect(en[`native.share.${code}`]).toBeDefined();
    }
  });

  it('every key of the map exists in both catalogs', () => {
    for (const key of Object.values(NATIVE_TEXT_KEYS)) {
      expect(zh[key], key).toBeDefined();
      expect(en[key], key).toBeDefined();
    }
  });
});

describe('errorMessage', () => {
  it.each([
    ['a known file text, in en', new NativeError('native_commit_save', '目标已存在；请选择新文件名，应用不会覆盖已有文件'), 'That file exists. Choose a new name; the app never overwrites files.'],
    ['an unknown native text shows as is', new NativeError('native_commit_save', '某个新的原生提示'), '某个新的原生提示'],
    ['a shell refusal is an internal error', new NativeError('native_commit_save', 'invalid args `ticket` for command `native_commit_save`'), 'Internal error. Restart the app and try again.'],
    ['a LAN code', new NativeError('native_lan_discover', { code: 'NETWORK_CHANGED', message: '网络已变化，请重新发现设备' }), 'The network changed. Look for devices again.'],
    ['an unknown LAN code keeps its message', new NativeError('native_lan_probe', { code: 'NEW_CODE', message: '新的局域网提示' }), '新的局域网提示'],
    ['an export refusal', new NativeError('native_export_begin', { code: 'unsupported', message: 'x' }), 'Protected file export is not enabled on this device.'],
    ['a share refusal', new NativeError('native_share_begin', { code: 'unsupported', message: 'x', family: 'share' }), 'System sharing is not enabled on this device.'],
    ['a locked vault', new NativeError('plugin:vault|vault_get', { code: 'locked' }), 'The system keyring is locked. Unlock it and choose Retry.'],
    ['a 429 with its wait', new ApiError(429, 'rate_limited', undefined, undefined, 30), 'Too many requests. Try again in 30 s.'],
    ['a 503', new ApiError(503, 'down'), 'The server could not handle the request. Try again later.'],
    ['an invalid answer', new ApiError(200, INVALID_ANSWER), 'Invalid response from the server.'],
    ['anything else', new TypeError('x is undefined'), 'Internal error. Restart the app and try again.'],
  ])('%s', (_name, err, text) => {
    expect(errorMessage(err, tEn)).toBe(text);
  });

  it('reads a 401 by where it is shown', () => {
    const err = new ApiError(401, 'bad_credentials');
    expect(errorMessage(err, tZh)).toBe('登录已过期，请重新登录');
    expect(errorMessage(err, tZh, 'signIn')).toBe('账号或密码错误');
    expect(errorMessage(new ApiError(429, 'x', undefined, undefined, 9), tZh)).toBe('请求过于频繁，请 9 秒后再试');
  });

  it('tells offline and unauthorized apart', () => {
    expect(isOffline(new NativeError('plugin:system-http|fetch', 'SYSTEM_HTTP_TIMEOUT'))).toBe(true);
    expect(isOffline(new NativeError('plugin:system-http|fetch', 'SYSTEM_HTTP_NETWORK'))).toBe(true);
    expect(isOffline(new NativeError('plugin:system-http|fetch', 'SYSTEM_HTTP_REDIRECT'))).toBe(false);
    expect(isOffline(new ApiError(503, 'x'))).toBe(false);
    expect(isUnauthorized(new ApiError(401, 'x'))).toBe(true);
    expect(isUnauthorized(new ApiError(403, 'x'))).toBe(false);
  });
});
