// The desktop shell's page bridge, when the page runs inside it.
export interface NativeBridge {
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
}

declare global {
  interface Window {
    __QUILLORA__?: NativeBridge;
    __QUILLORA_SYSTEM_HTTP__?: boolean;
  }
}

export function nativeBridge(): NativeBridge | undefined {
  return window.__QUILLORA__;
}

export function hasSystemHttp(): boolean {
  return window.__QUILLORA_SYSTEM_HTTP__ === true;
}
