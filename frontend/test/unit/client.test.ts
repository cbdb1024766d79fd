import { readFileSync } from 'node:fs';
import path from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ApiError, INVALID_ANSWER } from '../../packages/core/src/auth/errors';
import { apiBytes, apiJson, apiUrl, onUnauthorized, setAuthToken } from '../../packages/core/src/http/client';
import { setLocale } from '../../packages/core/src/i18n/index';
import { FIXTURE, FakeNative } from '../fakes/native';

let fake: FakeNative;
beforeEach(() => {
  fake = new FakeNative().install();
  setAuthToken(null);
  setLocale('zh');
});
afterEach(() => {
  fake.uninstall();
  setAuthToken(null);
});

function sentHeaders(i = 0): Record<string, string> {
  const request = fake.callsOf('plugin:system-http|fetch')[i].request as { headers: [string, string][] };
  return Object.fromEntries(request.headers);
}

describe('headers', () => {
  it('sends Bearer, Accept, Accept-Language and the request id as X-Request-Id', async () => {
    setAuthToken(FIXTURE.accounts.admin.token);
    await apiJson({ path: '/api/me', parse: (j) => j });
    const h = sentHeaders();
    const id = (fake.callsOf('plugin:system-http|prepare')[0] as { id: string }).id;
    expect(h).toEqual({
      Accept: 'application/json',
      'Accept-Language': 'zh-CN',
      'X-Request-Id': id,
      Authorization: `Bearer ${FIXTURE.accounts.admin.token}`,
    });
    setLocale('en');
    await apiJson({ path: '/api/me', parse: (j) => j });
    expect(sentHeaders(1)['Accept-Language']).toBe('en');
  });

  it('leaves the token off auth:false calls and sends JSON bodies with their type', async () => {
    setAuthToken(FIXTURE.accounts.admin.token);
    await apiJson({
      method: 'POST',
      path: '/api/auth/password',
      auth: false,
      body: { account: 'admin', password: 'quillora-dev', consent: { terms: 'a', privacy: 'b' } },
      parse: (j) => j,
    });
    const h = sentHeaders();
    expect(h.Authorization).toBeUndefined();
    expect(h['Content-Type']).toBe('application/json');
    expect(fake.service.requests[0].json()).toMatchObject({ account: 'admin' });
  });
});

describe('answers', () => {
  it('204 gives parse(undefined)', async () => {
    fake.service.on('POST', '/api/messages/m1/read', () => ({ status: 204 }));
    setAuthToken(FIXTURE.accounts.admin.token);
    await expect(apiJson({ method: 'POST', path: '/api/messages/m1/read', parse: (j) => j ?? 'nothing' })).resolves.toBe('nothing');
  });

  it.each([
    [
      '422 with fields',
      { status: 422, json: { error: { code: 'invalid', message: 'bad', fields: { name: '必填' } } } },
      { status: 422, code: 'invalid', fields: { name: '必填' } },
    ],
    [
      '429 with retryAfterSec',
      { status: 429, json: { error: { code: 'rate_limited', message: 'slow', retryAfterSec: 30 } } },
      { status: 429, code: 'rate_limited', retryAfterSec: 30 },
    ],
    ['429 with Retry-After only', { status: 429, headers: { 'Retry-After': '12' } }, { status: 429, retryAfterSec: 12 }],
    ['500 without a JSON body', { status: 500, bytes: new TextEncoder().encode('<html>') }, { status: 500, code: 'http_500' }],
  ])('%s becomes an ApiError', async (_name, answer, expected) => {
    fake.service.on('GET', '/api/x', () => answer);
    const err = await apiJson({ path: '/api/x', parse: (j) => j }).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect(err).toMatchObject(expected);
  });

  it.each([
    ['not JSON', { status: 200, bytes: new TextEncoder().encode('{oops') }],
    ['a shape the guard refuses', { status: 200, json: { items: 'no' } }],
  ])('%s is an invalid answer, never a crash', async (_name, answer) => {
    fake.service.on('GET', '/api/x', () => answer);
    const err = await apiJson({
      path: '/api/x',
      parse: (j) => {
        if (!Array.isArray((j as { items?: unknown }).items)) throw new Error('bad');
        return j;
      },
    }).catch((e: unknown) => e);
    expect(err).toMatchObject({ code: INVALID_ANSWER });
  });

  it('apiBytes sends a raw body with its type and returns the bytes', async () => {
    fake.service.on('PUT', '/api/homework-uploads/u1/pages/0/chunks/0', (req) => ({
      status: 200,
      headers: { 'Content-Type': 'application/octet-stream' },
      bytes: req.body,
    }));
    setAuthToken(FIXTURE.accounts.admin.token);
    const res = await apiBytes({
      method: 'PUT',
      path: '/api/homework-uploads/u1/pages/0/chunks/0',
      accept: 'application/json',
      rawBody: new Uint8Array([1, 2, 3]),
    });
    expect([...res.bytes]).toEqual([1, 2, 3]);
    expect(sentHeaders()['Content-Type']).toBe('application/octet-stream');
  });
});

describe('401 and the session', () => {
  it('a 401 to a request with the token tells the listeners; one without the token does not', async () => {
    let told = 0;
    const off = onUnauthorized(() => {
      told += 1;
    });
    await apiJson({ method: 'POST', path: '/api/auth/password', auth: false, body: { account: 'x', password: 'y', consent: {} }, parse: (j) => j }).catch(() => undefined);
    expect(told).toBe(0);
    setAuthToken('tok-dead.9');
    const err = await apiJson({ path: '/api/me', parse: (j) => j }).catch((e: unknown) => e);
    expect(err).toMatchObject({ status: 401 });
    expect(told).toBe(1);
    off();
  });

  it("a late 401 for an earlier session's token does not end the present one", async () => {
    let told = 0;
    const off = onUnauthorized(() => {
      told += 1;
    });
    setAuthToken('tok-old.1');
    fake.hold();
    const late = apiJson({ path: '/api/me', parse: (j) => j }).catch((e: unknown) => e);
    await new Promise((r) => setTimeout(r, 0));
    setAuthToken(FIXTURE.accounts.admin.token);
    fake.release();
    expect(await late).toMatchObject({ status: 401 });
    expect(told).toBe(0);
    off();
  });
});

describe('six at once, no retry', () => {
  it('never has more than six requests in flight, and all finish', async () => {
    fake.service.on('GET', '/api/x', () => ({ status: 200, json: { ok: true } }));
    fake.hold();
    const calls = Array.from({ length: 10 }, () => apiJson({ path: '/api/x', parse: (j) => j }));
    await new Promise((r) => setTimeout(r, 10));
    expect(fake.callsOf('plugin:system-http|prepare')).toHaveLength(6);
    fake.release();
    // The queued four go out as slots free; hold each wave until it arrives.
    for (let i = 0; i < 5; i += 1) {
      await new Promise((r) => setTimeout(r, 5));
      fake.release();
    }
    await Promise.all(calls);
    expect(fake.maxInFlight).toBeLessThanOrEqual(6);
    expect(fake.callsOf('plugin:system-http|prepare')).toHaveLength(10);
  });

  it('a failed request is not sent again', async () => {
    fake.transportFailure = 'SYSTEM_HTTP_NETWORK';
    await expect(apiJson({ path: '/api/x', parse: (j) => j })).rejects.toMatchObject({ code: 'SYSTEM_HTTP_NETWORK' });
    expect(fake.callsOf('plugin:system-http|fetch')).toHaveLength(1);
  });

  it('an abort while queued leaves the queue without a call', async () => {
    fake.service.on('GET', '/api/x', () => ({ status: 200, json: {} }));
    fake.hold();
    const running = Array.from({ length: 6 }, () => apiJson({ path: '/api/x', parse: (j) => j }));
    const controller = new AbortController();
    const queued = apiJson({ path: '/api/x', signal: controller.signal, parse: (j) => j });
    controller.abort();
    await expect(queued).rejects.toMatchObject({ code: 'SYSTEM_HTTP_CANCELLED' });
    fake.release();
    await Promise.all(running);
    expect(fake.callsOf('plugin:system-http|prepare')).toHaveLength(6);
  });
});

describe('URLs', () => {
  it('builds API URLs on the build origin and drops undefined values', () => {
    expect(apiUrl('/api/messages', { folder: 'inbox', since: undefined, limit: 20 })).toBe(
      'https://api.quillora.school/api/messages?folder=inbox&limit=20',
    );
    expect(() => apiUrl('/uploads/x')).toThrow();
  });

  it('no path in school-api.ts puts a credential name in a query', () => {
    const file = path.join(__dirname, '../../apps/school/src/school-api.ts');
    let source = '';
    try {
      source = readFileSync(file, 'utf8');
    } catch {
      return; // the module is not there yet
    }
    const names = /[?&{,]\s*['"]?(token|access_token|authorization|password)['"]?\s*[=:,}]/i;
    // Query objects, written inline (query: {...}) or beforehand (const query: Query = {...}),
    // and the object literals handed to report downloads, which become queries.
    const queries = [...source.matchAll(/(?:query\s*:\s*|Query(?:\s*\|\s*undefined)?\s*=\s*|Report\([^{)]*)\{[^}]*\}/g)].map((m) => m[0]);
    expect(queries.length).toBeGreaterThan(0);
    const inUrls = [...source.matchAll(/['"`][^'"`]*\?[^'"`]*['"`]/g)].map((m) => m[0]);
    for (const text of [...queries, ...inUrls]) expect(text).not.toMatch(names);
  });
});
