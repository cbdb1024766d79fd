// The one door to the desktop shell's page bridge. Everything that reaches a command goes through
// invoke() or a channel opened here, so the rest of the app never touches window.__QUILLORA__.
import { NativeError } from '../auth/errors';

/** A channel object of the page bridge: the shell posts each message to its onmessage. */
export interface PageChannel {
  readonly id: number;
  onmessage: ((message: unknown) => void) | null;
}

/** What the shell's start-up script puts on window.__QUILLORA__ (frozen there). */
export interface PageBridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  Channel: new (onmessage: (message: unknown) => void) => PageChannel;
}

declare global {
  interface Window {
    __QUILLORA__?: PageBridge;
    __QUILLORA_SYSTEM_HTTP__?: boolean;
  }
}

let testBridge: PageBridge | undefined;

/** The fake bridge of the unit tests installs itself here; undefined goes back to the window's. */
export function setBridgeForTests(bridge: PageBridge | undefined): void {
  testBridge = bridge;
}

export function nativeBridge(): PageBridge | undefined {
  return testBridge ?? window.__QUILLORA__;
}

/** True when the window's system-http plugin gave the page its read-only flag. */
export function hasSystemHttp(): boolean {
  return testBridge !== undefined || window.__QUILLORA_SYSTEM_HTTP__ === true;
}

/**
 * Calls a command. The answer is the command's value as it stands (an ArrayBuffer for raw bytes);
 * a rejection is always a NativeError holding the command's error value in `raw`.
 */
export async function invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> {
  const bridge = nativeBridge();
  if (!bridge) throw new NativeError(name, 'page bridge unavailable');
  let answer: unknown;
  try {
    answer = await bridge.invoke(name, args ?? {});
  } catch (raw) {
    throw new NativeError(name, raw);
  }
  return answer as T;
}

export interface NativeChannel<T> {
  /** The value to put in a command's arguments (for example onEvent). */
  readonly handle: unknown;
  /** Stops delivering messages; the shell keeps no other state for a channel. */
  close(): void;
  /** Type only: what the channel delivers. */
  readonly message?: T;
}

export function openChannel<T>(onmessage: (message: T) => void): NativeChannel<T> {
  const bridge = nativeBridge();
  if (!bridge) throw new NativeError('Channel', 'page bridge unavailable');
  let open = true;
  const channel = new bridge.Channel((message) => {
    if (open) onmessage(message as T);
  });
  return {
    handle: channel,
    close() {
      open = false;
      channel.onmessage = null;
    },
  };
}

interface Base64Natives {
  fromBase64?: (text: string) => Uint8Array;
}
interface Base64Bytes {
  toBase64?: () => string;
}

const BASE64_DIGITS = new TextEncoder().encode('ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/');
const PAD = 0x3d; // '='

/** Standard Base64 with padding, no line breaks: the form every command reads. */
export function bytesToBase64(bytes: Uint8Array): string {
  const native = (bytes as Base64Bytes).toBase64;
  if (typeof native === 'function') return native.call(bytes);
  // Where the engine has no encoder of its own, write the ASCII digits into one buffer and decode
  // it once: building a binary string for btoa costs several times more for a document of
  // megabytes.
  const out = new Uint8Array(Math.ceil(bytes.length / 3) * 4);
  const whole = bytes.length - (bytes.length % 3);
  let j = 0;
  for (let i = 0; i < whole; i += 3) {
    const v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out[j] = BASE64_DIGITS[v >> 18];
    out[j + 1] = BASE64_DIGITS[(v >> 12) & 63];
    out[j + 2] = BASE64_DIGITS[(v >> 6) & 63];
    out[j + 3] = BASE64_DIGITS[v & 63];
    j += 4;
  }
  const rest = bytes.length - whole;
  if (rest > 0) {
    const v = (bytes[whole] << 16) | (rest === 2 ? bytes[whole + 1] << 8 : 0);
    out[j] = BASE64_DIGITS[v >> 18];
    out[j + 1] = BASE64_DIGITS[(v >> 12) & 63];
    out[j + 2] = rest === 2 ? BASE64_DIGITS[(v >> 6) & 63] : PAD;
    out[j + 3] = PAD;
  }
  return new TextDecoder().decode(out);
}

/** Decodes standard Base64; a malformed text throws. */
export function base64ToBytes(text: string): Uint8Array {
  const native = (Uint8Array as unknown as Base64Natives).fromBase64;
  if (typeof native === 'function') return native(text);
  const binary = atob(text);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) out[i] = binary.charCodeAt(i);
  return out;
}

/** SHA-256 in lower-case hex, the form the native receipts use. */
export async function sha256Hex(data: ArrayBuffer | Uint8Array): Promise<string> {
  const input = data instanceof Uint8Array ? data : new Uint8Array(data);
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', input as Uint8Array<ArrayBuffer>));
  let hex = '';
  for (const b of digest) hex += b.toString(16).padStart(2, '0');
  return hex;
}

/**
 * A fresh operation or request id. Every family takes the canonical lower-case v4 form, and the
 * native brokers remember recent ids, so an id is never reused.
 */
export function newId(): string {
  return crypto.randomUUID();
}
