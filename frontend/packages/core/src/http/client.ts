// The JSON client for the service. It adds the bearer token, Accept-Language and X-Request-Id,
// runs at most six requests at once, never retries by itself, and reports a 401 that answered a
// request carrying the token, which ends the sign-in session.
import { ApiError, INVALID_ANSWER, NativeError } from '../auth/errors';
import { localeTag } from '../i18n/index';
import { newId } from '../native/bridge';
import { httpFetch, httpStream, type HttpRequest, type HttpResponse } from './transport';

export const API_ORIGIN: string = __API_ORIGIN__;
export const MAX_CONCURRENT = 6;

export type Query = Record<string, string | number | boolean | undefined>;
export type Method = 'GET' | 'POST' | 'PATCH' | 'PUT' | 'DELETE';

export interface ApiCall<T> {
  method?: Method;
  /** "/api/..." */
  path: string;
  query?: Query;
  body?: unknown;
  signal?: AbortSignal;
  parse: (json: unknown) => T;
  /** Send the bearer token (default true). */
  auth?: boolean;
  timeoutMs?: number;
}

let token: string | null = null;
const unauthorizedListeners = new Set<() => void>();

/** Held in memory only: never in storage, never in a log. */
export function setAuthToken(next: string | null): void {
  token = next;
}

export function hasAuthToken(): boolean {
  return token !== null;
}

/** Called for any 401 answering a request that carried the token. */
export function onUnauthorized(listener: () => void): () => void {
  unauthorizedListeners.add(listener);
  return () => {
    unauthorizedListeners.delete(listener);
  };
}

// --- at most six at once, first come first served ---
let running = 0;
const waiting: Array<() => void> = [];

async function slot<T>(signal: AbortSignal | undefined, work: () => Promise<T>): Promise<T> {
  if (running >= MAX_CONCURRENT) {
    await new Promise<void>((resolve, reject) => {
      const go = () => {
        signal?.removeEventListener('abort', leave);
        resolve();
      };
      const leave = () => {
        const at = waiting.indexOf(go);
        if (at >= 0) waiting.splice(at, 1);
        reject(new NativeError('plugin:system-http|prepare', 'SYSTEM_HTTP_CANCELLED'));
      };
      waiting.push(go);
      signal?.addEventListener('abort', leave, { once: true });
    });
  }
  running += 1;
  try {
    return await work();
  } finally {
    running -= 1;
    waiting.shift()?.();
  }
}

/** The absolute URL of an API path with its query; undefined values are left out. */
export function apiUrl(path: string, query?: Query): string {
  if (!path.startsWith('/api/')) throw new Error(`not an API path: ${path}`);
  const url = new URL(path, API_ORIGIN);
  for (const [name, value] of Object.entries(query ?? {})) {
    if (value !== undefined) url.searchParams.append(name, String(value));
  }
  return url.toString();
}

interface RawCall {
  method?: Method;
  path: string;
  query?: Query;
  signal?: AbortSignal;
  auth?: boolean;
  timeoutMs?: number;
  accept: string;
  body?: Uint8Array;
  contentType?: string;
}

function baseRequest(call: RawCall): { req: HttpRequest; sentToken: string | null } {
  const id = newId();
  const headers: Record<string, string> = {
    Accept: call.accept,
    'Accept-Language': localeTag(),
    'X-Request-Id': id,
  };
  const sentToken = call.auth !== false ? token : null;
  if (sentToken !== null) headers.Authorization = `Bearer ${sentToken}`;
  if (call.body !== undefined && call.contentType) headers['Content-Type'] = call.contentType;
  return {
    req: {
      id,
      method: call.method ?? 'GET',
      url: apiUrl(call.path, call.query),
      headers,
      body: call.body,
      timeoutMs: call.timeoutMs,
      signal: call.signal,
    },
    sentToken,
  };
}

function readErrorBody(status: number, headers: Record<string, string>, body: Uint8Array): ApiError {
  let code = `http_${status}`;
  let message: string | undefined;
  let fields: Record<string, string> | undefined;
  let retryAfterSec: number | undefined;
  try {
    const json = JSON.parse(new TextDecoder().decode(body)) as { error?: Record<string, unknown> };
    const e = json?.error;
    if (e && typeof e === 'object') {
      if (typeof e.code === 'string') code = e.code;
      if (typeof e.message === 'string') message = e.message;
      if (e.fields && typeof e.fields === 'object') {
        fields = {};
        for (const [k, v] of Object.entries(e.fields as Record<string, unknown>)) {
          if (typeof v === 'string') fields[k] = v;
        }
      }
      if (typeof e.retryAfterSec === 'number' && Number.isFinite(e.retryAfterSec)) retryAfterSec = e.retryAfterSec;
    }
  } catch {
    // Not JSON: the status alone says what happened.
  }
  if (retryAfterSec === undefined && /^\d+$/.test(headers['retry-after'] ?? '')) {
    retryAfterSec = Number(headers['retry-after']);
  }
  return new ApiError(status, code, message, fields, retryAfterSec);
}

function checkStatus(res: HttpResponse, sentToken: string | null): void {
  if (res.status >= 200 && res.status < 300) return;
  // Only a 401 for the token still in use ends the session: a late answer to a request of an
  // earlier session says nothing about the present one.
  if (res.status === 401 && sentToken !== null && sentToken === token) {
    for (const listener of [...unauthorizedListeners]) listener();
  }
  throw readErrorBody(res.status, res.headers, res.body);
}

async function send(call: RawCall): Promise<HttpResponse> {
  return slot(call.signal, async () => {
    const { req, sentToken } = baseRequest(call);
    const res = await httpFetch(req);
    checkStatus(res, sentToken);
    return res;
  });
}

/** A JSON call; 204 or an empty body gives parse(undefined). A failed parse is an invalid answer. */
export async function apiJson<T>(call: ApiCall<T>): Promise<T> {
  const hasBody = call.body !== undefined;
  const res = await send({
    ...call,
    accept: 'application/json',
    body: hasBody ? new TextEncoder().encode(JSON.stringify(call.body)) : undefined,
    contentType: hasBody ? 'application/json' : undefined,
  });
  let json: unknown;
  if (res.status !== 204 && res.body.length > 0) {
    try {
      json = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(res.body));
    } catch {
      throw new ApiError(res.status, INVALID_ANSWER);
    }
  }
  try {
    return call.parse(json);
  } catch {
    throw new ApiError(res.status, INVALID_ANSWER);
  }
}

/** Raw bytes both ways (images, upload chunks). */
export async function apiBytes(
  call: Omit<ApiCall<unknown>, 'parse'> & { accept: string; rawBody?: Uint8Array; contentType?: string },
): Promise<{ bytes: Uint8Array; contentType: string; status: number }> {
  const hasJson = call.rawBody === undefined && call.body !== undefined;
  const res = await send({
    ...call,
    body: hasJson ? new TextEncoder().encode(JSON.stringify(call.body)) : call.rawBody,
    contentType: hasJson ? 'application/json' : (call.contentType ?? 'application/octet-stream'),
  });
  return { bytes: res.body, contentType: res.headers['content-type'] ?? '', status: res.status };
}

/** A streamed download (reports up to 4 MiB) with progress. */
export async function apiStream(
  call: Omit<ApiCall<unknown>, 'parse'> & { accept: string; onProgress?: (received: number, total?: number) => void },
): Promise<{ blob: Blob; bytes: Uint8Array; contentType: string }> {
  return slot(call.signal, async () => {
    const { req, sentToken } = baseRequest({ ...call, body: undefined });
    const res = await httpStream({ ...req, onProgress: call.onProgress });
    checkStatus(res, sentToken);
    return { blob: res.blob, bytes: res.body, contentType: res.headers['content-type'] ?? '' };
  });
}
