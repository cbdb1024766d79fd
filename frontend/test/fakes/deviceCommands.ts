// A fake of the native file and LAN commands that keeps their documented rules: one current
// operation, ids never reused, single-use tickets, a save that never overwrites, the last image
// read ending the operation, a LAN session that binds once and closes on any failed step, and the
// exact texts and codes. Panels answer from a queue (a path, a list of paths, or null), like the
// bridge driver's scripted panels; files live in an in-memory disk.
import { createHash, randomUUID } from 'node:crypto';
import type { PageBridge } from '../../packages/core/src/native/bridge';

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

const LAN_MESSAGES: Record<string, string> = {
  BUSY: '已有发现会话，请先取消',
  INVALID_OPERATION: '发现会话无效或已过期，请重新发现',
  INVALID_TICKET: '设备票据无效、已使用或已过期，请重新发现',
  INVALID_ADDRESS: '请输入同一局域网的 RFC1918 IPv4 地址，可附端口',
  CANCELLED: '本地网络操作已取消',
  HTTP_REJECTED: '能力读取失败；重定向与非成功响应已拒绝',
  TIMEOUT: '本地网络操作超时；未自动重试',
};

function sha(bytes: Uint8Array): string {
  return createHash('sha256').update(bytes).digest('hex');
}

function imageMime(b: Uint8Array): string | null {
  if (b.length >= 8 && [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a].every((x, i) => b[i] === x)) return 'image/png';
  if (b.length >= 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff) return 'image/jpeg';
  const ascii = (from: number, to: number) => String.fromCharCode(...b.subarray(from, to));
  if (b.length > 11 && ascii(0, 4) === 'RIFF' && ascii(8, 12) === 'WEBP') return 'image/webp';
  return null;
}

type PanelAnswer = string | string[] | null;

interface FileOp {
  operationId: string;
  generation: string;
  claimed: boolean;
  saveTarget?: { ticket: string; path: string; name: string };
  images: Map<string, Uint8Array>;
}

interface LanSessionFake {
  operationId: string;
  generation: string;
  bound: boolean;
  busy: boolean;
  tickets: Map<string, string>; // ticket → address:port
}

export interface DeviceAnswer {
  name: string;
  address: string;
  port: number;
  source: 'bonjour' | 'manual';
}

export class FakeDevices {
  // Files
  readonly disk = new Map<string, Uint8Array>();
  readonly calls: { name: string; args: Record<string, unknown> }[] = [];
  private readonly panels: PanelAnswer[] = [];
  private panelWaiter: (() => void) | null = null;
  private usedFileIds = new Set<string>();
  private fileOp: FileOp | null = null;
  private generation = 0;
  /** Test knobs: a receipt digest that lies, an image read whose bytes differ. */
  tamperReceipt = false;
  tamperRead = false;

  // LAN
  private usedLanIds = new Set<string>();
  private lan: LanSessionFake | null = null;
  devices: DeviceAnswer[] = [];
  /** address:port → capability document, or an error code. */
  readonly probeAnswers = new Map<string, { xml: string } | { code: string }>();
  /** When set, a discover waits until cancelled. */
  discoverHangs = false;
  private discoverWaiter: (() => void) | null = null;

  queuePanel(answer: PanelAnswer): void {
    this.panels.push(answer);
    this.panelWaiter?.();
  }

  get currentFileOperation(): FileOp | null {
    return this.fileOp;
  }

  get currentLanSession(): LanSessionFake | null {
    return this.lan;
  }

  bridge(): PageBridge {
    return {
      invoke: (name, args = {}) => {
        this.calls.push({ name, args });
        return this.handle(name, args);
      },
      Channel: class {
        readonly id = 0;
        onmessage: ((m: unknown) => void) | null;
        constructor(onmessage: (m: unknown) => void) {
          this.onmessage = onmessage;
        }
      },
    };
  }

  private async handle(name: string, a: Record<string, unknown>): Promise<unknown> {
    switch (name) {
      case 'native_file_capabilities':
        return { platform: 'macos', fileSave: true, imageSelection: true, maxPages: 20, maxImageBytes: 20971520, maxBatchBytes: 104857600, maxFileBytes: 33554432, limitations: [] };
      case 'native_begin_file_operation':
        return this.fileBegin(String(a.operationId));
      case 'native_cancel_file_operation': {
        const op = this.fileOp;
        if (op && op.operationId === a.operationId && op.generation === a.generation) {
          this.fileOp = null;
          this.panelWaiter?.();
          return true;
        }
        return false;
      }
      case 'native_select_save_target':
        return this.select(a);
      case 'native_commit_save':
        return this.commit(a);
      case 'native_pick_images':
        return this.pick(a);
      case 'native_read_selected_image':
        return this.read(a);
      case 'native_lan_capabilities':
        return { version: 2, scanSupported: false, protocols: ['_uscan._tcp / HTTP IPv4'], limitations: [] };
      case 'native_lan_begin':
        return this.lanBegin(String(a.operationId));
      case 'native_lan_cancel': {
        const s = this.lan;
        if (s && s.operationId === a.operationId && s.generation === a.generation) {
          this.lan = null;
          this.discoverWaiter?.();
          return true;
        }
        return false;
      }
      case 'native_lan_discover':
      case 'native_lan_manual_target':
        return this.lanFind(name, a);
      case 'native_lan_probe':
        return this.lanProbe(a);
      default:
        throw `unexpected command ${name}`;
    }
  }

  // ── files ──

  private fileBegin(operationId: string) {
    if (!UUID_V4.test(operationId.toLowerCase())) throw '操作标识无效';
    if (this.fileOp) throw '已有系统文件操作正在进行，请先完成或取消';
    if (this.usedFileIds.has(operationId)) throw '旧操作标识不可重复使用';
    this.usedFileIds.add(operationId);
    this.generation += 1;
    this.fileOp = { operationId, generation: String(this.generation), claimed: false, images: new Map() };
    return { operationId, generation: String(this.generation) };
  }

  private current(a: Record<string, unknown>): FileOp {
    const op = this.fileOp;
    if (!op || op.operationId !== a.operationId || op.generation !== a.generation) {
      throw '文件操作已取消、过期或不属于当前代际';
    }
    return op;
  }

  private async panel(op: FileOp): Promise<PanelAnswer> {
    while (this.panels.length === 0) {
      await new Promise<void>((resolve) => (this.panelWaiter = resolve));
      this.panelWaiter = null;
      if (this.fileOp !== op) throw '文件选择已取消';
    }
    if (this.fileOp !== op) throw '文件选择已取消';
    return this.panels.shift()!;
  }

  /** One system window per operation; any answer but a selection ends the operation. */
  private async claimPanel(op: FileOp): Promise<{ answer: PanelAnswer; end: () => void }> {
    if (op.claimed) throw '文件操作已经领取，不能重复打开系统窗口';
    op.claimed = true;
    const answer = await this.panel(op);
    return {
      answer,
      end: () => {
        if (this.fileOp === op) this.fileOp = null;
      },
    };
  }

  private async select(a: Record<string, unknown>) {
    const op = this.current(a);
    const { answer, end } = await this.claimPanel(op);
    if (answer === null) {
      end();
      return { status: 'cancelled', operationId: op.operationId, ticket: null, name: null };
    }
    const path = String(answer);
    if (this.disk.has(path)) {
      end();
      throw '目标已存在；请选择新文件名，应用不会覆盖已有文件';
    }
    const ticket = randomUUID();
    op.saveTarget = { ticket, path, name: path.split('/').pop()! };
    return { status: 'selected', operationId: op.operationId, ticket, name: op.saveTarget.name };
  }

  private commit(a: Record<string, unknown>) {
    const op = this.current(a);
    if (!op.saveTarget) throw '保存操作已取消或过期';
    if (op.saveTarget.ticket !== a.ticket) throw '保存票据无效或已使用';
    const target = op.saveTarget;
    this.fileOp = null;
    const bytes = new Uint8Array(Buffer.from(String(a.contentBase64), 'base64'));
    if (bytes.length === 0) throw '文件为空或超过 32 MiB';
    if (this.disk.has(target.path)) throw '目标已存在或被其他操作创建；未覆盖文件';
    this.disk.set(target.path, bytes);
    const digest = sha(bytes);
    return {
      status: 'saved',
      operationId: op.operationId,
      name: target.name,
      byteLength: bytes.length,
      sha256: this.tamperReceipt ? digest.replace(/^./, (c) => (c === '0' ? '1' : '0')) : digest,
    };
  }

  private async pick(a: Record<string, unknown>) {
    const op = this.current(a);
    const { answer, end } = await this.claimPanel(op);
    if (answer === null) {
      end();
      return { status: 'cancelled', operationId: op.operationId, files: [] };
    }
    const paths = Array.isArray(answer) ? answer : [answer];
    if (paths.length > 20) {
      end();
      throw '单批最多 20 页，请重新选择';
    }
    const files = [];
    for (const path of paths) {
      const bytes = this.disk.get(path);
      if (!bytes) {
        end();
        throw '所选图片不可读取或权限已撤销';
      }
      const mime = imageMime(bytes);
      if (!mime) {
        end();
        throw '仅支持真实 JPEG、PNG、WebP 图片；HEIC 请先转换';
      }
      const ticket = randomUUID();
      op.images.set(ticket, bytes);
      files.push({ ticket, name: path.split('/').pop()!, mime, byteLength: bytes.length, sha256: sha(bytes) });
    }
    return { status: 'selected', operationId: op.operationId, files };
  }

  private read(a: Record<string, unknown>) {
    const op = this.current(a);
    const bytes = op.images.get(String(a.ticket));
    if (!bytes) throw '图片票据无效或已读取';
    op.images.delete(String(a.ticket));
    if (op.images.size === 0) this.fileOp = null;
    const copy = bytes.slice();
    if (this.tamperRead) copy[copy.length - 1] ^= 0xff;
    return copy.buffer;
  }

  // ── LAN ──

  private lanError(code: string): { code: string; message: string } {
    return { code, message: LAN_MESSAGES[code] ?? '本地设备操作失败；未自动重试' };
  }

  private lanBegin(operationId: string) {
    if (!UUID_V4.test(operationId) || this.usedLanIds.has(operationId)) throw this.lanError('INVALID_OPERATION');
    if (this.lan) throw this.lanError('BUSY');
    this.usedLanIds.add(operationId);
    this.lan = { operationId, generation: randomUUID(), bound: false, busy: false, tickets: new Map() };
    return { operationId, generation: this.lan.generation, remainingMs: 180000 };
  }

  private session(a: Record<string, unknown>): LanSessionFake {
    const s = this.lan;
    if (!s || s.operationId !== a.operationId || s.generation !== a.generation) throw this.lanError('INVALID_OPERATION');
    return s;
  }

  private async lanFind(name: string, a: Record<string, unknown>) {
    const s = this.session(a);
    if (s.bound || s.busy) throw this.lanError('BUSY');
    s.bound = true;
    s.busy = true;
    const fail = (code: string) => {
      if (this.lan === s) this.lan = null;
      return this.lanError(code);
    };
    let found: DeviceAnswer[];
    if (name === 'native_lan_discover') {
      if (this.discoverHangs) {
        await new Promise<void>((resolve) => (this.discoverWaiter = resolve));
        this.discoverWaiter = null;
      }
      if (this.lan !== s) throw fail('CANCELLED');
      found = this.devices;
    } else {
      const m = /^(10\.\d+\.\d+\.\d+)(?::(\d+))?$/.exec(String(a.address));
      if (!m) throw fail('INVALID_ADDRESS');
      found = [{ name: '手动扫描设备候选', address: m[1], port: Number(m[2] ?? 80), source: 'manual' }];
    }
    s.busy = false;
    const devices = found.map((d) => {
      const ticket = randomUUID();
      s.tickets.set(ticket, `${d.address}:${d.port}`);
      return { ticket, ...d, interfaceIndex: 2, capabilityState: 'unverified' };
    });
    return { operationId: s.operationId, generation: s.generation, devices, truncated: false };
  }

  private async lanProbe(a: Record<string, unknown>) {
    const s = this.session(a);
    if (!s.bound) throw this.lanError('INVALID_OPERATION');
    if (s.busy) throw this.lanError('BUSY');
    const target = s.tickets.get(String(a.ticket));
    s.tickets.delete(String(a.ticket));
    if (!target) throw this.lanError('INVALID_TICKET');
    const answer = this.probeAnswers.get(target) ?? { code: 'TRANSPORT_FAILED' };
    if ('code' in answer) {
      this.lan = null; // a probe that fails after taking its ticket closes the session
      throw this.lanError(answer.code);
    }
    const bytes = new TextEncoder().encode(answer.xml);
    return { operationId: s.operationId, generation: s.generation, ticket: a.ticket, xml: answer.xml, sha256: sha(bytes), byteLength: bytes.length };
  }
}
