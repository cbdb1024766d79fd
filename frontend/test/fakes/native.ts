// A fake page bridge for the unit tests that keeps the commands' documented rules: system-http
// (prepare before fetch or stream, a fresh id each time, timeouts within 1..15000 / 1..90000,
// credential names refused in queries, the seven codes, cancel), the vault (exact argument
// shapes, the token and id rules, locked / corrupt / unsupported keyrings), the capability
// commands and push status with the native records. Requests are answered by a small fake
// service over the development service's fixtures; file and LAN commands go to a FakeDevices
// when one is given.
import { randomUUID } from 'node:crypto';
import { setBridgeForTests, type PageBridge, type PageChannel } from '../../packages/core/src/native/bridge';
import fixtures from '../../mock/fixtures.json';
import type { FakeDevices } from './deviceCommands';

export const API_ORIGIN = 'https://api.quillora.school';

const REQUEST_ID = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;
const METHODS = ['GET', 'HEAD', 'POST', 'PUT', 'PATCH', 'DELETE', 'OPTIONS'];
const CREDENTIAL_NAMES = ['token', 'access_token', 'authorization', 'password'];
const TOKEN_RULE = /^[A-Za-z0-9._-]{1,8192}$/;
const REQUEST_MEMBERS = ['id', 'url', 'method', 'headers', 'bodyBase64', 'timeoutMs'];

// ---------- the fake service ----------

export interface ServiceRequest {
  method: string;
  path: string;
  query: URLSearchParams;
  headers: Record<string, string>; // lower-case names
  body: Uint8Array;
  json(): unknown;
}

export interface ServiceAnswer {
  status: number;
  headers?: Record<string, string>;
  json?: unknown;
  bytes?: Uint8Array;
}

export type Route = (req: ServiceRequest) => ServiceAnswer | Promise<ServiceAnswer>;

/**
 * The development service's fixtures: the same sign-ins, legal documents and messages the mock
 * service and the end-to-end tests use. Tokens are this fake's own, in the vault's token form.
 */
function accountsFrom(users: typeof fixtures.users) {
  const out: Record<string, { password: string; token: string; identity: (typeof fixtures.users)[number]['identity'] }> = {};
  for (const user of users) out[user.account] = { password: user.password, token: `fake.${user.account}.token`, identity: user.identity };
  return out as Record<'admin' | 'teacher', (typeof out)[string]>;
}

export const FIXTURE = {
  legal: fixtures.legal,
  accounts: accountsFrom(fixtures.users),
  sms: fixtures.sms[0],
  messages: fixtures.messages.filter((m) => m.folder === 'inbox').map(({ id, from, subject, preview, sentAt, read }) => ({ id, from, subject, preview, sentAt, read })),
};

type Account = (typeof FIXTURE.accounts)['admin'];

function errorAnswer(status: number, code: string, extra: Record<string, unknown> = {}): ServiceAnswer {
  return { status, json: { error: { code, message: code, ...extra } } };
}

export class FakeService {
  readonly requests: ServiceRequest[] = [];
  private readonly routes = new Map<string, Route>();
  /** Tokens the service accepts; logout removes one. */
  readonly liveTokens = new Set<string>(Object.values(FIXTURE.accounts).map((a) => a.token));

  /** Replaces or adds one route, "GET /api/me" for example. */
  on(method: string, path: string, route: Route): void {
    this.routes.set(`${method} ${path}`, route);
  }

  private account(req: ServiceRequest): Account | undefined {
    const auth = req.headers['authorization'] ?? '';
    const token = auth.startsWith('Bearer ') ? auth.slice(7) : '';
    if (!this.liveTokens.has(token)) return undefined;
    return Object.values(FIXTURE.accounts).find((a) => a.token === token);
  }

  private signIn(account: Account): ServiceAnswer {
    return {
      status: 200,
      json: {
        token: account.token,
        userId: account.identity.userId,
        schoolId: account.identity.schoolId,
        expiresAt: '2027-01-01T00:00:00Z',
        identity: account.identity,
      },
    };
  }

  private builtIn(req: ServiceRequest): ServiceAnswer {
    const key = `${req.method} ${req.path}`;
    switch (key) {
      case 'GET /api/legal':
        return { status: 200, json: FIXTURE.legal };
      case 'POST /api/auth/password': {
        const body = req.json() as { account?: string; password?: string; consent?: unknown };
        if (!body.consent) return errorAnswer(422, 'consent_required');
        const account = FIXTURE.accounts[body.account as keyof typeof FIXTURE.accounts];
        if (!account || account.password !== body.password) return errorAnswer(401, 'bad_credentials');
        return this.signIn(account);
      }
      case 'POST /api/auth/sms/send':
        return { status: 200, json: { cooldownSec: 60, expiresInSec: 300 } };
      case 'POST /api/auth/sms/verify': {
        const body = req.json() as { phone?: string; code?: string; consent?: unknown };
        if (body.phone !== FIXTURE.sms.phone || body.code !== FIXTURE.sms.code) return errorAnswer(401, 'bad_code');
        return this.signIn(FIXTURE.accounts[FIXTURE.sms.account as 'admin']);
      }
    }
    const account = this.account(req);
    if (!account) return errorAnswer(401, 'unauthorized');
    switch (key) {
      case 'POST /api/auth/logout':
        this.liveTokens.delete(account.token);
        return { status: 204 };
      case 'GET /api/me':
        return { status: 200, json: account.identity };
      case 'GET /api/messages': {
        const since = req.query.get('since');
        const items = FIXTURE.messages.filter((m) => !since || m.sentAt > since);
        return { status: 200, json: { items, unreadCount: FIXTURE.messages.filter((m) => !m.read).length } };
      }
    }
    return errorAnswer(404, 'not_found');
  }

  async answer(req: ServiceRequest): Promise<ServiceAnswer> {
    this.requests.push(req);
    const route = this.routes.get(`${req.method} ${req.path}`);
    return route ? route(req) : this.builtIn(req);
  }
}

// ---------- the fake bridge ----------

type Entry =
  | { state: 'prepared' }
  | { state: 'fetching'; reject(code: string): void }
  | { state: 'streaming'; channel: FakeChannel };

class FakeChannel implements PageChannel {
  static next = 1;
  readonly id = FakeChannel.next++;
  onmessage: ((message: unknown) => void) | null;
  constructor(onmessage: (message: unknown) => void) {
    this.onmessage = typeof onmessage === 'function' ? onmessage : null;
  }
  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
  send(message: unknown): void {
    this.onmessage?.(message);
  }
}

function b64(bytes: Uint8Array): string {
  return Buffer.from(bytes).toString('base64');
}

function sameKeys(args: Record<string, unknown>, keys: string[]): boolean {
  const have = Object.keys(args).sort();
  return have.length === keys.length && [...keys].sort().every((k, i) => have[i] === k);
}

function isValidId(id: unknown): boolean {
  if (typeof id !== 'string' || id.length === 0) return false;
  let n = 0;
  for (const ch of id) {
    const cp = ch.codePointAt(0) ?? 0;
    n += 1;
    if (n > 128 || cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) return false;
  }
  return true;
}

export interface VaultFake {
  /** How the keyring behaves. 'denied' rejects every read with denied. */
  mode: 'ok' | 'locked' | 'unsupported' | 'denied';
  record: { token: string; user_id: string; school_id: string; saved_at: number } | null;
  /** The stored item is unreadable: the vault deletes it and answers corrupt. */
  corrupt: boolean;
  putFails: boolean;
  deleteFails: boolean;
}

export interface StreamPlan {
  /** Bytes per chunk event. */
  chunkBytes: number;
  /** Send every event before the head's answer resolves. */
  eventsBeforeHead: boolean;
  /** After this many chunks, an error event with this code instead of the rest. */
  errorAfter?: { chunks: number; code: string };
}

// The export and share families answer alike on this platform: described, but not built yet.
function unbuiltTransfer() {
  return {
    platform: 'macos',
    implemented: false,
    supported: false,
    hardwareValidated: false,
    formats: ['pdf', 'csv'],
    maxBytes: 33554432,
    ttlMs: 180000,
  };
}

export class FakeNative {
  readonly calls: { name: string; args: Record<string, unknown> }[] = [];
  readonly service = new FakeService();
  readonly vault: VaultFake = { mode: 'ok', record: null, corrupt: false, putFails: false, deleteFails: false };
  readonly stream: StreamPlan = { chunkBytes: 4, eventsBeforeHead: false };
  /** Every id ever prepared: ids are never reused. */
  readonly usedIds = new Set<string>();
  readonly entries = new Map<string, Entry>();
  /** Commands whose next call fails with this raw rejection. */
  readonly failNext = new Map<string, unknown>();
  /** The transport's answer for every request: a code fails it (TIMEOUT, NETWORK, ...). */
  transportFailure: string | null = null;
  /** When set, requests wait for release() (or a cancel) before the service answers. */
  private held: (() => void)[] | null = null;
  /** The largest number of requests in the service at once. */
  maxInFlight = 0;
  private inFlight = 0;
  readonly pushStatus = { status: 'unsupported' };

  constructor(readonly devices?: FakeDevices) {}

  install(): this {
    setBridgeForTests(this.bridge());
    return this;
  }

  uninstall(): void {
    setBridgeForTests(undefined);
  }

  hold(): void {
    this.held ??= [];
  }

  release(): void {
    const waiting = this.held ?? [];
    this.held = null;
    for (const go of waiting) go();
  }

  callsOf(name: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.name === name).map((c) => c.args);
  }

  bridge(): PageBridge {
    return {
      invoke: (name, args) => {
        const a = (args ?? {}) as Record<string, unknown>;
        this.calls.push({ name, args: a });
        return this.handle(name, a);
      },
      Channel: FakeChannel,
    };
  }

  private async handle(name: string, a: Record<string, unknown>): Promise<unknown> {
    if (this.failNext.has(name)) {
      const raw = this.failNext.get(name);
      this.failNext.delete(name);
      throw raw;
    }
    if (name.startsWith('plugin:system-http|')) return this.systemHttp(name.slice('plugin:system-http|'.length), a);
    if (name.startsWith('plugin:vault|')) return this.vaultCommand(name.slice('plugin:vault|'.length), a);
    switch (name) {
      case 'plugin:quillora-push|status':
        return { ...this.pushStatus };
      case 'native_print_capabilities':
        return {
          platform: 'macos',
          supported: false,
          maxPdfBytes: 33554432,
          maxPages: 1000,
          limitations: [
            'macOS 系统打印候选尚未完成原生面板拦截验收，暂未启用',
            '只使用系统打印；系统接受不代表已经出纸，取消本地等待不撤销已提交作业',
          ],
        };
      case 'native_export_capabilities':
        return { version: 2, ...unbuiltTransfer() };
      case 'native_share_capabilities':
        return { version: 1, family: 'share', ...unbuiltTransfer() };
      case 'native_file_capabilities':
        return {
          platform: 'macos',
          fileSave: true,
          imageSelection: true,
          sharing: false,
          camera: false,
          heicConversion: false,
          maxFileBytes: 33554432,
          maxImageBytes: 20971520,
          maxBatchBytes: 104857600,
          maxPages: 20,
          limitations: [
            '仅用户明确选择的文件/保存目标；JPEG/PNG/WebP，不支持相机、HEIC 转换或系统分享',
            '保存仅创建新文件，不覆盖已有文件；实际设备权限与硬件仍需验收',
          ],
        };
      case 'native_lan_capabilities':
        return {
          version: 2,
          platform: 'macos',
          beginImplemented: true,
          discoveryImplemented: true,
          manualTargetImplemented: true,
          capabilityProbeImplemented: true,
          hardwareValidated: false,
          scanSupported: false,
          protocols: ['_uscan._tcp / HTTP IPv4'],
          limitations: [
            '代码实现不代表权限或设备可用；iOS 候选仍未启用',
            '真实设备与系统权限尚未验收',
            '仅当前直连 RFC1918 IPv4 子网；不支持 IPv6、跨网段或 VPN',
            '不支持 _uscans/TLS；不会降级',
            '只读能力候选，不提交扫描作业',
          ],
        };
    }
    if (this.devices && name.startsWith('native_')) return this.devices.bridge().invoke(name, a);
    throw `Command ${name} not found`;
  }

  // ---------- system-http ----------

  private async systemHttp(command: string, a: Record<string, unknown>): Promise<unknown> {
    switch (command) {
      case 'prepare': {
        if (!sameKeys(a, ['id']) || typeof a.id !== 'string') throw 'invalid args `id` for command `prepare`';
        const id = a.id;
        if (!REQUEST_ID.test(id) || /^[0-]+$/.test(id)) throw 'SYSTEM_HTTP_INVALID_REQUEST';
        if (this.usedIds.has(id)) throw 'SYSTEM_HTTP_INVALID_REQUEST';
        this.usedIds.add(id);
        this.entries.set(id, { state: 'prepared' });
        return null;
      }
      case 'cancel': {
        if (typeof a.id !== 'string') throw 'invalid args `id` for command `cancel`';
        if (!REQUEST_ID.test(a.id)) throw 'SYSTEM_HTTP_INVALID_REQUEST';
        this.cancelId(a.id);
        return null;
      }
      case 'fetch':
      case 'stream':
        return this.transfer(command, a);
    }
    throw `Command plugin:system-http|${command} not found`;
  }

  private cancelId(id: string): void {
    const entry = this.entries.get(id);
    this.entries.delete(id);
    if (entry?.state === 'fetching') entry.reject('SYSTEM_HTTP_CANCELLED');
    if (entry?.state === 'streaming') entry.channel.send({ type: 'error', code: 'SYSTEM_HTTP_CANCELLED' });
  }

  private async transfer(mode: 'fetch' | 'stream', a: Record<string, unknown>): Promise<unknown> {
    const keys = mode === 'fetch' ? ['request'] : ['request', 'onEvent'];
    if (!sameKeys(a, keys)) throw `invalid args for command \`${mode}\``;
    const r = a.request as Record<string, unknown>;
    if (!r || typeof r !== 'object' || Object.keys(r).some((k) => !REQUEST_MEMBERS.includes(k))) {
      throw `invalid args \`request\` for command \`${mode}\`: unknown field`;
    }
    if (mode === 'stream' && !(a.onEvent instanceof FakeChannel)) throw 'invalid args `onEvent`: invalid channel value';
    const id = r.id as string;
    const entry = this.entries.get(id);
    const max = mode === 'fetch' ? 15000 : 90000;
    const timeout = r.timeoutMs;
    const headersOk =
      Array.isArray(r.headers) &&
      r.headers.every((p) => Array.isArray(p) && p.length === 2 && typeof p[0] === 'string' && typeof p[1] === 'string');
    if (!headersOk || typeof r.url !== 'string' || typeof r.method !== 'string') throw `invalid args \`request\``;
    const valid =
      REQUEST_ID.test(id) &&
      Number.isInteger(timeout) &&
      (timeout as number) >= 1 &&
      (timeout as number) <= max &&
      METHODS.includes(r.method) &&
      this.urlPasses(r.url) &&
      (r.bodyBase64 === undefined || r.bodyBase64 === null || typeof r.bodyBase64 === 'string');
    if (!valid) {
      this.cancelId(id);
      throw 'SYSTEM_HTTP_INVALID_REQUEST';
    }
    if (!entry) throw 'SYSTEM_HTTP_CANCELLED';
    if (entry.state !== 'prepared') {
      this.cancelId(id);
      throw 'SYSTEM_HTTP_INVALID_REQUEST';
    }
    let cancelled: string | null = null;
    const cancelWaiters: ((code: string) => void)[] = [];
    this.entries.set(id, {
      state: 'fetching',
      reject: (code) => {
        cancelled = code;
        for (const w of cancelWaiters) w(code);
      },
    });
    this.inFlight += 1;
    this.maxInFlight = Math.max(this.maxInFlight, this.inFlight);
    try {
      if (this.held) {
        await new Promise<void>((resolve, reject) => {
          this.held?.push(resolve);
          cancelWaiters.push((code) => reject(code));
        });
      }
      if (cancelled) throw cancelled;
      if (this.transportFailure) {
        this.entries.delete(id);
        throw this.transportFailure;
      }
      const url = new URL(r.url);
      const headers: Record<string, string> = {};
      for (const [n, v] of r.headers as [string, string][]) headers[n.toLowerCase()] = v;
      const body = typeof r.bodyBase64 === 'string' ? new Uint8Array(Buffer.from(r.bodyBase64, 'base64')) : new Uint8Array();
      const answer = await this.service.answer({
        method: r.method,
        path: url.pathname,
        query: url.searchParams,
        headers,
        body,
        json: () => JSON.parse(Buffer.from(body).toString('utf8')),
      });
      if (cancelled) throw cancelled;
      const bytes =
        answer.bytes ?? (answer.json !== undefined ? new TextEncoder().encode(JSON.stringify(answer.json)) : new Uint8Array());
      const outHeaders: [string, string][] = Object.entries({
        ...(answer.json !== undefined ? { 'Content-Type': 'application/json' } : {}),
        ...(answer.headers ?? {}),
      });
      if (mode === 'fetch') {
        this.entries.delete(id);
        return { status: answer.status, statusText: '', url: r.url, headers: outHeaders, bodyBase64: b64(bytes) };
      }
      const channel = a.onEvent as FakeChannel;
      this.entries.set(id, { state: 'streaming', channel });
      const head = { status: answer.status, statusText: '', url: r.url, headers: outHeaders };
      const events = this.streamEvents(bytes);
      const send = () => {
        for (const event of events) {
          if (!this.entries.has(id)) return;
          channel.send(event);
        }
        this.entries.delete(id);
      };
      if (this.stream.eventsBeforeHead) send();
      else setTimeout(send, 0);
      return head;
    } finally {
      this.inFlight -= 1;
    }
  }

  private streamEvents(bytes: Uint8Array): unknown[] {
    const events: unknown[] = [];
    const size = Math.max(1, this.stream.chunkBytes);
    let chunks = 0;
    for (let at = 0; at < bytes.length; at += size) {
      if (this.stream.errorAfter && chunks === this.stream.errorAfter.chunks) {
        events.push({ type: 'error', code: this.stream.errorAfter.code });
        return events;
      }
      events.push({ type: 'chunk', dataBase64: b64(bytes.subarray(at, at + size)) });
      chunks += 1;
    }
    if (this.stream.errorAfter && chunks <= this.stream.errorAfter.chunks) {
      events.push({ type: 'error', code: this.stream.errorAfter.code });
      return events;
    }
    events.push({ type: 'end' });
    return events;
  }

  private urlPasses(text: string): boolean {
    let url: URL;
    try {
      url = new URL(text);
    } catch {
      return false;
    }
    if (url.origin !== API_ORIGIN || !url.pathname.startsWith('/api/') || url.hash || url.username) return false;
    for (const name of url.searchParams.keys()) if (CREDENTIAL_NAMES.includes(name.toLowerCase())) return false;
    return true;
  }

  // ---------- vault ----------

  private async vaultCommand(command: string, a: Record<string, unknown>): Promise<unknown> {
    const v = this.vault;
    const fail = (code: string) => {
      throw { code };
    };
    if (command === 'vault_put') {
      if (!sameKeys(a, ['token', 'user_id', 'school_id'])) fail('write_failed');
      if (typeof a.token !== 'string' || !TOKEN_RULE.test(a.token) || !isValidId(a.user_id) || !isValidId(a.school_id))
        fail('write_failed');
    } else if (!sameKeys(a, [])) {
      fail('denied');
    }
    if (v.mode === 'unsupported') {
      if (command === 'vault_status') return { state: 'unsupported', backend: 'none' };
      fail('unsupported');
    }
    switch (command) {
      case 'vault_status':
        if (v.mode === 'locked') return { state: 'locked', backend: 'secret-service' };
        if (v.mode === 'denied') fail('denied');
        if (v.corrupt && v.record) return { state: 'present', backend: 'secret-service' };
        return { state: v.record ? 'present' : 'absent', backend: 'secret-service' };
      case 'vault_get':
        if (v.mode === 'locked') fail('locked');
        if (v.mode === 'denied') fail('denied');
        if (!v.record) fail('absent');
        if (v.corrupt) {
          v.record = null;
          v.corrupt = false;
          fail('corrupt');
        }
        return { ...v.record };
      case 'vault_put':
        if (v.mode === 'locked') fail('locked');
        if (v.putFails) fail('write_failed');
        v.record = {
          token: a.token as string,
          user_id: a.user_id as string,
          school_id: a.school_id as string,
          saved_at: Math.floor(Date.now() / 1000),
        };
        return { ok: true };
      case 'vault_delete': {
        if (v.mode === 'locked') fail('locked');
        if (v.deleteFails) fail('write_failed');
        const existed = v.record !== null;
        v.record = null;
        return { ok: true, existed };
      }
    }
    throw `Command plugin:vault|${command} not found`;
  }
}

/** A fake installed as the page bridge; call uninstall() when done. */
export function installFakeNative(devices?: FakeDevices): FakeNative {
  return new FakeNative(devices).install();
}

export function freshId(): string {
  return randomUUID();
}
