import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { NativeError, errorMessage, SYSTEM_HTTP_CODES } from '../../packages/core/src/auth/errors';
import { base64ToBytes, bytesToBase64 } from '../../packages/core/src/native/bridge';
import { httpFetch, httpStream } from '../../packages/core/src/http/transport';
import { catalogFor, type TFunction } from '../../packages/core/src/i18n/index';
import { API_ORIGIN, FakeNative } from '../fakes/native';

let fake: FakeNative;
beforeEach(() => {
  fake = new FakeNative().install();
});
afterEach(() => fake.uninstall());

const url = (path: string) => `${API_ORIGIN}${path}`;

describe('Base64', () => {
  it.each([
    ['empty', new Uint8Array([]), ''],
    ['one byte', new Uint8Array([0xff]), '/w=='],
    ['binary', new Uint8Array([0, 1, 2, 0xfe, 0xff, 0x80, 0x7f]), 'AAEC/v+Afw=='],
  ])('%s round-trips in the standard padded form', (_name, bytes, text) => {
    expect(bytesToBase64(bytes)).toBe(text);
    expect([...base64ToBytes(text)]).toEqual([...bytes]);
  });

  it('handles a body larger than one conversion slice', () => {
    const big = new Uint8Array(100_001).map((_, i) => (i * 31) & 0xff);
    expect([...base64ToBytes(bytesToBase64(big))]).toEqual([...big]);
    expect(bytesToBase64(big)).toBe(Buffer.from(big).toString('base64'));
  });
});

describe('fetch', () => {
  it('prepares a fresh id, then fetches under it with the headers as pairs', async () => {
    fake.service.on('POST', '/api/echo', (req) => ({ status: 200, headers: { 'X-Echo': 'yes', Date: 'Fri, 18 Dec 2026 08:00:00 GMT' }, bytes: req.body }));
    const body = new Uint8Array([0, 0xff, 7]);
    const first = await httpFetch({ method: 'POST', url: url('/api/echo'), headers: { Accept: 'application/octet-stream' }, body });
    const second = await httpFetch({ method: 'POST', url: url('/api/echo'), body });
    const names = fake.calls.map((c) => c.name);
    expect(names).toEqual([
      'plugin:system-http|prepare',
      'plugin:system-http|fetch',
      'plugin:system-http|prepare',
      'plugin:system-http|fetch',
    ]);
    const prepared = fake.callsOf('plugin:system-http|prepare');
    const fetched = fake.callsOf('plugin:system-http|fetch').map((a) => a.request as Record<string, unknown>);
    expect(prepared[0]).toEqual({ id: first.id });
    expect(fetched[0].id).toBe(first.id);
    expect(first.id).not.toBe(second.id);
    expect(first.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(fetched[0].headers).toEqual([['Accept', 'application/octet-stream']]);
    expect(fetched[0].bodyBase64).toBe('AP8H');
    expect([...first.body]).toEqual([0, 0xff, 7]);
    expect(first.headers['x-echo']).toBe('yes');
  });

  it('sends no body as null', async () => {
    fake.service.on('GET', '/api/x', () => ({ status: 204 }));
    const res = await httpFetch({ method: 'GET', url: url('/api/x') });
    expect((fake.callsOf('plugin:system-http|fetch')[0].request as Record<string, unknown>).bodyBase64).toBeNull();
    expect(res.body.length).toBe(0);
  });

  it.each([
    [undefined, 15000],
    [60000, 15000],
    [5000, 5000],
    [0, 1],
  ])('timeoutMs %s is sent as %s', async (asked, sent) => {
    fake.service.on('GET', '/api/x', () => ({ status: 204 }));
    await httpFetch({ method: 'GET', url: url('/api/x'), timeoutMs: asked });
    expect((fake.callsOf('plugin:system-http|fetch')[0].request as Record<string, unknown>).timeoutMs).toBe(sent);
  });

  it.each(['token', 'Access_Token', 'authorization', 'PASSWORD'])('refuses the query name %s before any call', async (name) => {
    await expect(httpFetch({ method: 'GET', url: url(`/api/x?${name}=1`) })).rejects.toMatchObject({
      code: 'SYSTEM_HTTP_INVALID_REQUEST',
    });
    expect(fake.calls).toEqual([]);
  });

  it('passes the plugin code through as a NativeError', async () => {
    fake.transportFailure = 'SYSTEM_HTTP_TIMEOUT';
    const err = await httpFetch({ method: 'GET', url: url('/api/x') }).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(NativeError);
    expect((err as NativeError).code).toBe('SYSTEM_HTTP_TIMEOUT');
  });

  it('an abort while the request runs cancels its id, and the fetch answers cancelled', async () => {
    fake.service.on('GET', '/api/slow', () => ({ status: 200, json: {} }));
    fake.hold();
    const controller = new AbortController();
    const pending = httpFetch({ method: 'GET', url: url('/api/slow'), signal: controller.signal });
    await new Promise((r) => setTimeout(r, 0));
    controller.abort();
    await expect(pending).rejects.toMatchObject({ code: 'SYSTEM_HTTP_CANCELLED' });
    const id = (fake.callsOf('plugin:system-http|prepare')[0] as { id: string }).id;
    expect(fake.callsOf('plugin:system-http|cancel')).toEqual([{ id }]);
    fake.release();
  });

  it('an already aborted signal makes no call', async () => {
    const controller = new AbortController();
    controller.abort();
    await expect(httpFetch({ method: 'GET', url: url('/api/x'), signal: controller.signal })).rejects.toMatchObject({
      code: 'SYSTEM_HTTP_CANCELLED',
    });
    expect(fake.calls).toEqual([]);
  });
});

describe('stream', () => {
  const body = new TextEncoder().encode('%PDF-1.7 body of a report %%EOF');

  beforeEach(() => {
    fake.service.on('GET', '/api/reports/overview.pdf', () => ({
      status: 200,
      headers: { 'Content-Type': 'application/pdf', 'CONTENT-LENGTH': String(body.length) },
      bytes: body,
    }));
  });

  it.each([false, true])('joins chunks in order (events before the head: %s) and reports progress', async (early) => {
    fake.stream.eventsBeforeHead = early;
    fake.stream.chunkBytes = 5;
    const progress: [number, number | undefined][] = [];
    const res = await httpStream({
      method: 'GET',
      url: url('/api/reports/overview.pdf'),
      onProgress: (received, total) => progress.push([received, total]),
    });
    expect(new TextDecoder().decode(res.body)).toBe(new TextDecoder().decode(body));
    expect(res.blob.size).toBe(body.length);
    expect(res.blob.type).toBe('application/pdf');
    expect(progress.at(-1)).toEqual([body.length, body.length]);
    expect(progress.map((p) => p[0])).toEqual([...progress.map((p) => p[0])].sort((a, b) => a - b));
    const call = fake.callsOf('plugin:system-http|stream')[0];
    expect((call.request as Record<string, unknown>).timeoutMs).toBe(90000);
    expect(Object.keys(call).sort()).toEqual(['onEvent', 'request']);
  });

  it.each([false, true])('an error event after the head rejects with its code (early: %s)', async (early) => {
    fake.stream.eventsBeforeHead = early;
    fake.stream.errorAfter = { chunks: 2, code: 'SYSTEM_HTTP_NETWORK' };
    await expect(httpStream({ method: 'GET', url: url('/api/reports/overview.pdf') })).rejects.toMatchObject({
      code: 'SYSTEM_HTTP_NETWORK',
    });
  });

  it('an abort mid-stream cancels the id and rejects cancelled', async () => {
    fake.stream.chunkBytes = 1;
    const controller = new AbortController();
    let aborted = false;
    const pending = httpStream({
      method: 'GET',
      url: url('/api/reports/overview.pdf'),
      signal: controller.signal,
      onProgress: () => {
        if (!aborted) {
          aborted = true;
          controller.abort();
        }
      },
    });
    await expect(pending).rejects.toMatchObject({ code: 'SYSTEM_HTTP_CANCELLED' });
    expect(fake.callsOf('plugin:system-http|cancel')).toHaveLength(1);
  });

  it('caps a stream timeout at 90000', async () => {
    await httpStream({ method: 'GET', url: url('/api/reports/overview.pdf'), timeoutMs: 200000 });
    expect((fake.callsOf('plugin:system-http|stream')[0].request as Record<string, unknown>).timeoutMs).toBe(90000);
  });
});

describe('the seven codes', () => {
  const zh = catalogFor('zh');
  const en = catalogFor('en');
  const inZh: TFunction = (key) => zh[key] ?? `⟦${key}⟧`;
  const inEn: TFunction = (key) => en[key] ?? `⟦${key}⟧`;
  it.each([
    ['SYSTEM_HTTP_TIMEOUT', '请求超时，请检查网络后重试', 'Request timed out. Check your network and try again.'],
    ['SYSTEM_HTTP_NETWORK', '网络连接失败', 'Network failed.'],
    ['SYSTEM_HTTP_REDIRECT', '服务器要求跳转，已拒绝', 'The server asked for a redirect, which was refused.'],
    ['SYSTEM_HTTP_INVALID_RESPONSE', '服务器响应无效', 'Invalid response from the server.'],
    ['SYSTEM_HTTP_IMAGE_TOO_LARGE', '图片超过 20 MiB', 'The image is larger than 20 MiB.'],
    ['SYSTEM_HTTP_CANCELLED', '已取消', 'Cancelled.'],
    ['SYSTEM_HTTP_INVALID_REQUEST', '应用内部错误', 'Internal error.'],
  ])('%s reads %s', (code, zhText, enText) => {
    const err = new NativeError('plugin:system-http|fetch', code);
    expect(err.code).toBe(code);
    expect(errorMessage(err, inZh)).toBe(zhText);
    expect(errorMessage(err, inEn)).toBe(enText);
  });

  it('covers every code', () => {
    expect(SYSTEM_HTTP_CODES).toHaveLength(7);
  });
});

describe('the fake bridge keeps the plugin rules the transport relies on', () => {
  const request = (id: string, extra: Record<string, unknown> = {}) => ({
    request: { id, url: url('/api/me'), method: 'GET', headers: [], bodyBase64: null, timeoutMs: 15000, ...extra },
  });
  const id = '8f14e45f-ceea-4e7a-9b3c-000000000001';

  it.each([
    ['a reused id', async (b: FakeNative['bridge']) => {
      await b().invoke('plugin:system-http|prepare', { id });
      return b().invoke('plugin:system-http|prepare', { id });
    }, 'SYSTEM_HTTP_INVALID_REQUEST'],
    ['a fetch never prepared', (b: FakeNative['bridge']) => b().invoke('plugin:system-http|fetch', request(id)), 'SYSTEM_HTTP_CANCELLED'],
    ['timeoutMs 0', async (b: FakeNative['bridge']) => {
      await b().invoke('plugin:system-http|prepare', { id });
      return b().invoke('plugin:system-http|fetch', request(id, { timeoutMs: 0 }));
    }, 'SYSTEM_HTTP_INVALID_REQUEST'],
    ['a second fetch under one id', async (b: FakeNative['bridge']) => {
      await b().invoke('plugin:system-http|prepare', { id });
      await b().invoke('plugin:system-http|fetch', request(id));
      return b().invoke('plugin:system-http|fetch', request(id));
    }, 'SYSTEM_HTTP_CANCELLED'],
    ['a credential in the query', async (b: FakeNative['bridge']) => {
      await b().invoke('plugin:system-http|prepare', { id });
      return b().invoke('plugin:system-http|fetch', request(id, { url: url('/api/me?access_token=x') }));
    }, 'SYSTEM_HTTP_INVALID_REQUEST'],
  ])('%s', async (_name, act, code) => {
    const bridge = fake.bridge.bind(fake);
    await expect(act(bridge)).rejects.toBe(code);
  });
});
