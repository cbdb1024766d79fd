// The service's only road: system-http's prepare, then fetch or stream under the same fresh id,
// and cancel when the caller's AbortSignal fires. Failures are NativeErrors with the plugin's code.
import { NativeError } from '../auth/errors';
import { base64ToBytes, bytesToBase64, invoke, newId, openChannel } from '../native/bridge';
import { recordServerDate } from './timeSync';

export const FETCH_TIMEOUT_MAX_MS = 15000;
export const STREAM_TIMEOUT_MAX_MS = 90000;

export interface HttpRequest {
  method: string;
  url: string;
  headers?: Record<string, string>;
  body?: Uint8Array;
  /** Counted from prepare; capped at 15000 for a fetch, 90000 for a stream. */
  timeoutMs?: number;
  signal?: AbortSignal;
  /** The request id (also sent as X-Request-Id); a fresh one when absent. Never reuse one. */
  id?: string;
}

export interface HttpResponse {
  status: number;
  /** Names in lower case; repeated fields joined by ", ". */
  headers: Record<string, string>;
  body: Uint8Array;
  id: string;
}

type WireHeaders = [string, string][];

interface WireResponse {
  status: number;
  statusText: string;
  url: string;
  headers: WireHeaders;
  bodyBase64?: string;
}

type StreamEvent =
  | { type: 'chunk'; dataBase64: string }
  | { type: 'end' }
  | { type: 'error'; code: string };

/** Query names that would carry a credential; the plugin refuses them, so refuse them first. */
const CREDENTIAL_NAMES = ['token', 'access_token', 'authorization', 'password'];

export function hasCredentialInQuery(url: string): boolean {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  for (const name of parsed.searchParams.keys()) {
    if (CREDENTIAL_NAMES.includes(name.toLowerCase())) return true;
  }
  return false;
}

const PREPARE = 'plugin:system-http|prepare';
const FETCH = 'plugin:system-http|fetch';
const STREAM = 'plugin:system-http|stream';
const CANCEL = 'plugin:system-http|cancel';

function refuse(command: string, code: string): NativeError {
  return new NativeError(command, code);
}

function capTimeout(requested: number | undefined, max: number): number {
  if (requested === undefined || !Number.isFinite(requested)) return max;
  return Math.min(max, Math.max(1, Math.floor(requested)));
}

function readHeaders(wire: unknown): Record<string, string> | undefined {
  if (!Array.isArray(wire)) return undefined;
  const out: Record<string, string> = {};
  for (const pair of wire) {
    if (!Array.isArray(pair) || pair.length !== 2 || typeof pair[0] !== 'string' || typeof pair[1] !== 'string')
      return undefined;
    const name = pair[0].toLowerCase();
    out[name] = name in out ? `${out[name]}, ${pair[1]}` : pair[1];
  }
  return out;
}

function readHead(command: string, answer: unknown): { status: number; headers: Record<string, string> } {
  const wire = answer as Partial<WireResponse> | null;
  const headers = wire && typeof wire === 'object' ? readHeaders(wire.headers) : undefined;
  if (!wire || typeof wire.status !== 'number' || !headers) throw refuse(command, 'SYSTEM_HTTP_INVALID_RESPONSE');
  recordServerDate(headers['date']);
  return { status: wire.status, headers };
}

function decode(command: string, text: unknown): Uint8Array {
  if (typeof text !== 'string') throw refuse(command, 'SYSTEM_HTTP_INVALID_RESPONSE');
  try {
    return base64ToBytes(text);
  } catch {
    throw refuse(command, 'SYSTEM_HTTP_INVALID_RESPONSE');
  }
}

/** Prepares a fresh id and arms cancel on the signal; the caller then runs fetch or stream. */
async function prepared(req: HttpRequest, command: string): Promise<{ id: string; disarm(): void }> {
  if (hasCredentialInQuery(req.url)) throw refuse(command, 'SYSTEM_HTTP_INVALID_REQUEST');
  if (req.signal?.aborted) throw refuse(command, 'SYSTEM_HTTP_CANCELLED');
  const id = req.id ?? newId();
  await invoke(PREPARE, { id });
  const cancel = () => {
    void invoke(CANCEL, { id }).catch(() => undefined);
  };
  if (req.signal?.aborted) {
    cancel();
    throw refuse(command, 'SYSTEM_HTTP_CANCELLED');
  }
  req.signal?.addEventListener('abort', cancel, { once: true });
  return { id, disarm: () => req.signal?.removeEventListener('abort', cancel) };
}

function wireRequest(req: HttpRequest, id: string, maxTimeout: number) {
  return {
    id,
    url: req.url,
    method: req.method,
    headers: Object.entries(req.headers ?? {}),
    bodyBase64: req.body && req.body.length > 0 ? bytesToBase64(req.body) : null,
    timeoutMs: capTimeout(req.timeoutMs, maxTimeout),
  };
}

/** A buffered request: the whole answer at once, within 15 s of prepare. */
export async function httpFetch(req: HttpRequest): Promise<HttpResponse> {
  const { id, disarm } = await prepared(req, FETCH);
  try {
    const answer = await invoke<WireResponse>(FETCH, { request: wireRequest(req, id, FETCH_TIMEOUT_MAX_MS) });
    const head = readHead(FETCH, answer);
    return { ...head, body: decode(FETCH, answer.bodyBase64), id };
  } finally {
    disarm();
  }
}

function join(parts: Uint8Array[], length: number): Uint8Array {
  const out = new Uint8Array(length);
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

/**
 * A streamed request: the head, then chunks on a channel until end or error. Events that arrive
 * before the head's answer wait in order and are handled once the head is known.
 */
export async function httpStream(
  req: HttpRequest & { onProgress?: (received: number, total?: number) => void },
): Promise<HttpResponse & { blob: Blob }> {
  const { id, disarm } = await prepared(req, STREAM);
  const early: StreamEvent[] = [];
  let handle: ((event: StreamEvent) => void) | null = null;
  const channel = openChannel<StreamEvent>((event) => {
    if (handle) handle(event);
    else early.push(event);
  });
  try {
    const answer = await invoke<WireResponse>(STREAM, {
      request: wireRequest(req, id, STREAM_TIMEOUT_MAX_MS),
      onEvent: channel.handle,
    });
    const head = readHead(STREAM, answer);
    const lengthText = head.headers['content-length'];
    const total = lengthText !== undefined && /^\d+$/.test(lengthText.trim()) ? Number(lengthText) : undefined;
    const parts: Uint8Array[] = [];
    let received = 0;
    const body = await new Promise<Uint8Array>((resolve, reject) => {
      let done = false;
      handle = (event) => {
        if (done) return;
        if (event && event.type === 'chunk') {
          let bytes: Uint8Array;
          try {
            bytes = decode(STREAM, event.dataBase64);
          } catch (err) {
            done = true;
            reject(err);
            return;
          }
          parts.push(bytes);
          received += bytes.length;
          req.onProgress?.(received, total);
        } else if (event && event.type === 'end') {
          done = true;
          resolve(join(parts, received));
        } else {
          done = true;
          const code = event && event.type === 'error' && typeof event.code === 'string' ? event.code : '';
          reject(refuse(STREAM, code.startsWith('SYSTEM_HTTP_') ? code : 'SYSTEM_HTTP_INVALID_RESPONSE'));
        }
      };
      for (const event of early.splice(0)) handle(event);
    });
    const type = head.headers['content-type'] ?? 'application/octet-stream';
    return { ...head, body, id, blob: new Blob([body as Uint8Array<ArrayBuffer>], { type }) };
  } finally {
    channel.close();
    disarm();
  }
}

/** Ends whatever runs under an id; answers nothing and never fails. */
export async function httpCancel(id: string): Promise<void> {
  await invoke(CANCEL, { id }).catch(() => undefined);
}
