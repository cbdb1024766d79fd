import { afterEach, describe, expect, it } from 'vitest';
import { NativeError } from '../../packages/core/src/auth/errors';
import {
  hasSystemHttp,
  invoke,
  newId,
  openChannel,
  setBridgeForTests,
  sha256Hex,
  type PageBridge,
  type PageChannel,
} from '../../packages/core/src/native/bridge';

afterEach(() => setBridgeForTests(undefined));

function bridgeRejecting(raw: unknown): PageBridge {
  return {
    invoke: () => Promise.reject(raw),
    Channel: class {
      readonly id = 1;
      onmessage: ((m: unknown) => void) | null = null;
    },
  };
}

describe('invoke', () => {
  it.each([
    ['a plugin code', 'SYSTEM_HTTP_NETWORK', { code: 'SYSTEM_HTTP_NETWORK', text: undefined }],
    ['a native text', '操作标识无效', { code: undefined, text: '操作标识无效' }],
    ['a vault record', { code: 'locked' }, { code: 'locked', text: undefined }],
    ['a LAN record', { code: 'BUSY', message: '已有发现会话，请先取消' }, { code: 'BUSY', text: '已有发现会话，请先取消' }],
    ['something else', 42, { code: undefined, text: '42' }],
  ])('normalises %s into a NativeError keeping the raw value', async (_name, raw, fields) => {
    setBridgeForTests(bridgeRejecting(raw));
    const err = (await invoke('cmd', {}).catch((e: unknown) => e)) as NativeError;
    expect(err).toBeInstanceOf(NativeError);
    expect(err).toMatchObject({ command: 'cmd', ...fields });
    expect(err.raw).toBe(raw);
  });

  it('without the shell there is no bridge and no system-http', async () => {
    expect(hasSystemHttp()).toBe(false);
    await expect(invoke('native_file_capabilities')).rejects.toBeInstanceOf(NativeError);
  });

  it('passes {} when no arguments are given, and raw bytes through as they come', async () => {
    const seen: unknown[] = [];
    const buffer = new Uint8Array([1, 2]).buffer;
    setBridgeForTests({
      invoke: (_name, args) => {
        seen.push(args);
        return Promise.resolve(buffer);
      },
      Channel: bridgeRejecting(null).Channel,
    });
    await expect(invoke('native_read_selected_image')).resolves.toBe(buffer);
    expect(seen).toEqual([{}]);
  });
});

describe('channels', () => {
  it('delivers messages until closed, and puts the shell channel object in the arguments', () => {
    let made: PageChannel | undefined;
    setBridgeForTests({
      invoke: () => Promise.resolve(null),
      Channel: class {
        readonly id = 7;
        onmessage: ((m: unknown) => void) | null;
        constructor(onmessage: (m: unknown) => void) {
          this.onmessage = onmessage;
          made = this;
        }
      },
    });
    const got: unknown[] = [];
    const channel = openChannel<number>((m) => got.push(m));
    expect(channel.handle).toBe(made);
    made!.onmessage?.(1);
    channel.close();
    made!.onmessage?.(2);
    expect(got).toEqual([1]);
  });
});

describe('ids and digests', () => {
  it('ids are canonical lower-case v4 and never repeat', () => {
    const ids = new Set(Array.from({ length: 200 }, () => newId()));
    expect(ids.size).toBe(200);
    for (const id of ids) expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it('SHA-256 in lower-case hex', async () => {
    expect(await sha256Hex(new Uint8Array())).toBe('e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855');
    expect(await sha256Hex(new TextEncoder().encode('abc').buffer)).toBe(
      'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad',
    );
  });
});
