// Homework pages from the user's files to the service: pick in the system panel, read every image
// at once by its ticket (unread ones keep the file operation open and expire), check each against
// the length and digest the native side reported, show them by blob: URLs, then upload in chunks
// with progress. An interrupted upload resumes by asking the service what it already holds and
// sending only the rest; nothing is resent by itself.
import { invoke, sha256Hex } from '../native/bridge';
import {
  acquireFileSlot,
  beginFileOperation,
  cancelFileOperation,
  releaseFileSlot,
  type FileOperation,
} from '../native/files';

export interface FileLimits {
  maxPages: number;
  maxImageBytes: number;
  maxBatchBytes: number;
  imageSelection: boolean;
  limitations: string[];
}

export const DEFAULT_FILE_LIMITS: FileLimits = {
  maxPages: 20,
  maxImageBytes: 20_971_520,
  maxBatchBytes: 104_857_600,
  imageSelection: true,
  limitations: [],
};

export async function fileLimits(): Promise<FileLimits> {
  const c = await invoke<Record<string, unknown>>('native_file_capabilities', {});
  const n = (v: unknown, d: number) => (typeof v === 'number' && v > 0 ? v : d);
  return {
    maxPages: n(c.maxPages, DEFAULT_FILE_LIMITS.maxPages),
    maxImageBytes: n(c.maxImageBytes, DEFAULT_FILE_LIMITS.maxImageBytes),
    maxBatchBytes: n(c.maxBatchBytes, DEFAULT_FILE_LIMITS.maxBatchBytes),
    imageSelection: c.imageSelection === true,
    limitations: Array.isArray(c.limitations) ? c.limitations.filter((x): x is string => typeof x === 'string') : [],
  };
}

export interface PickedPage {
  /** Page-local key for lists (the native ticket, spent once read). */
  key: string;
  name: string;
  mime: string;
  byteLength: number;
  sha256: string;
  bytes: Uint8Array;
  /** blob: URL of the bytes; revoke with `releasePages`. */
  url: string;
}

export type PickOutcome =
  | { status: 'picked'; pages: PickedPage[] }
  | { status: 'cancelled' }
  | { status: 'busy' }
  /** A read did not match what the native side reported (a catalog key), or a native refusal. */
  | { status: 'failed'; messageKey?: string; error?: unknown };

interface ImageMetadata {
  ticket: string;
  name: string;
  mime: string;
  byteLength: number;
  sha256: string;
}

function toBytes(answer: unknown): Uint8Array | null {
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (answer instanceof Uint8Array) return answer;
  if (ArrayBuffer.isView(answer)) return new Uint8Array(answer.buffer, answer.byteOffset, answer.byteLength);
  return null;
}

export interface PickOptions {
  signal?: AbortSignal;
  /** The panel is open ("choosing"), then page n of total is being read. */
  onProgress?: (step: { phase: 'choosing' } | { phase: 'reading'; n: number; total: number }) => void;
}

/** Pick 1–20 images and read each once; every end releases the file slot. */
export async function pickImages(options: PickOptions = {}): Promise<PickOutcome> {
  if (!acquireFileSlot()) return { status: 'busy' };
  let op: FileOperation | null = null;
  let ended = false;
  const pages: PickedPage[] = [];
  const onAbort = () => {
    if (op && !ended) void cancelFileOperation(op);
  };
  options.signal?.addEventListener('abort', onAbort);
  try {
    op = await beginFileOperation();
    if (options.signal?.aborted) {
      await cancelFileOperation(op);
      return { status: 'cancelled' };
    }
    options.onProgress?.({ phase: 'choosing' });
    const selection = await invoke<{ status: string; files: ImageMetadata[] }>('native_pick_images', { ...op });
    if (selection.status !== 'selected' || !Array.isArray(selection.files) || selection.files.length === 0) {
      ended = true;
      return { status: 'cancelled' };
    }
    const files = selection.files;
    for (let i = 0; i < files.length; i++) {
      if (options.signal?.aborted) break;
      options.onProgress?.({ phase: 'reading', n: i + 1, total: files.length });
      const meta = files[i];
      const answer = await invoke<unknown>('native_read_selected_image', { ...op, ticket: meta.ticket });
      if (i === files.length - 1) ended = true; // the last read ends the operation
      const bytes = toBytes(answer);
      if (!bytes || bytes.length !== meta.byteLength || (await sha256Hex(bytes)) !== meta.sha256) {
        if (!ended) await cancelFileOperation(op);
        ended = true;
        return { status: 'failed', messageKey: 'images.digestMismatch' };
      }
      pages.push({
        key: meta.ticket,
        name: meta.name,
        mime: meta.mime,
        byteLength: bytes.length,
        sha256: meta.sha256,
        bytes,
        url: URL.createObjectURL(new Blob([bytes as BlobPart], { type: meta.mime })),
      });
    }
    if (options.signal?.aborted) {
      if (!ended) await cancelFileOperation(op);
      ended = true;
      return { status: 'cancelled' };
    }
    const done = pages.splice(0);
    return { status: 'picked', pages: done };
  } catch (err) {
    // A refused pick or read has ended the operation natively (or it never began).
    ended = true;
    return options.signal?.aborted ? { status: 'cancelled' } : { status: 'failed', error: err };
  } finally {
    releasePages(pages); // pages of a failed or cancelled pick
    options.signal?.removeEventListener('abort', onAbort);
    releaseFileSlot();
  }
}

export function releasePages(pages: readonly PickedPage[]): void {
  for (const p of pages) URL.revokeObjectURL(p.url);
}

// ───────────────────────────── Organising ─────────────────────────────

export function movePage<T>(pages: readonly T[], from: number, to: number): T[] {
  if (from < 0 || from >= pages.length || to < 0 || to >= pages.length || from === to) return pages.slice();
  const next = pages.slice();
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  return next;
}

export function totalBytes(pages: readonly { byteLength: number }[]): number {
  return pages.reduce((sum, p) => sum + p.byteLength, 0);
}

// ───────────────────────────── Upload ─────────────────────────────

export interface Chunk {
  page: number;
  chunk: number;
  start: number;
  end: number;
}

export interface ServerUploadState {
  pages: { index: number; receivedBytes: number; complete: boolean }[];
}

/**
 * The chunks still to send, in order. Without a server state every chunk; with one, a page marked
 * complete is skipped and a chunk is skipped when the service already holds all of its bytes (a
 * partly held chunk is sent again whole: the service takes chunks idempotently).
 */
export function planChunks(
  sizes: readonly number[],
  chunkBytes: number,
  server?: ServerUploadState,
): Chunk[] {
  const held = new Map<number, { receivedBytes: number; complete: boolean }>();
  for (const p of server?.pages ?? []) held.set(p.index, p);
  const out: Chunk[] = [];
  sizes.forEach((size, page) => {
    const state = held.get(page);
    if (state?.complete) return;
    const received = state ? Math.max(0, state.receivedBytes) : 0;
    for (let chunk = 0, start = 0; start < size; chunk++, start += chunkBytes) {
      const end = Math.min(size, start + chunkBytes);
      if (end <= received) continue;
      out.push({ page, chunk, start, end });
    }
  });
  return out;
}

/** The service calls of an upload (school-api.ts knows their paths). */
export interface UploadApi {
  create(pages: { name: string; mime: string; byteLength: number; sha256: string }[]): Promise<{
    uploadId: string;
    chunkBytes: number;
  }>;
  putChunk(uploadId: string, page: number, chunk: number, body: Uint8Array, signal: AbortSignal): Promise<unknown>;
  status(uploadId: string, signal: AbortSignal): Promise<ServerUploadState>;
  complete(uploadId: string, signal: AbortSignal): Promise<{ pageCount: number }>;
  remove(uploadId: string): Promise<void>;
}

export interface UploadProgress {
  /** 1-based page being sent and the page count. */
  page: number;
  pages: number;
  /** Share of that page held by the service (0..1). */
  pageFraction: number;
  sentBytes: number;
  totalBytes: number;
}

export type UploadOutcome =
  | { status: 'done'; pageCount: number }
  | { status: 'cancelled' }
  /** Stopped by a failure: `uploadId` resumes it. */
  | { status: 'interrupted'; uploadId: string; chunkBytes: number; sentBytes: number; totalBytes: number; error: unknown }
  /** The service refused to start it. */
  | { status: 'failed'; error: unknown };

export interface UploadRequest {
  api: UploadApi;
  pages: readonly { name: string; mime: string; byteLength: number; sha256: string; bytes: Uint8Array }[];
  signal: AbortSignal;
  onProgress?: (p: UploadProgress) => void;
  /** Resume this upload (from an earlier `interrupted` outcome) rather than starting one. */
  resume?: { uploadId: string; chunkBytes: number };
}

/** Sends the pages in their order; a cancel stops the running chunk, then deletes the upload. */
export async function uploadPages(req: UploadRequest): Promise<UploadOutcome> {
  const sizes = req.pages.map((p) => p.byteLength);
  const total = totalBytes(req.pages);
  let uploadId: string;
  let chunkBytes: number;
  try {
    if (req.resume) {
      ({ uploadId, chunkBytes } = req.resume);
    } else {
      ({ uploadId, chunkBytes } = await req.api.create(
        req.pages.map(({ name, mime, byteLength, sha256 }) => ({ name, mime, byteLength, sha256 })),
      ));
    }
    if (!(chunkBytes > 0)) throw new Error('SYSTEM_HTTP_INVALID_RESPONSE');
  } catch (err) {
    return req.signal.aborted ? { status: 'cancelled' } : { status: 'failed', error: err };
  }

  const cancel = async (): Promise<UploadOutcome> => {
    try {
      await req.api.remove(uploadId);
    } catch {
      // The service drops abandoned uploads itself; the user asked to stop, and it has stopped.
    }
    return { status: 'cancelled' };
  };

  const heldPerPage = sizes.map(() => 0);
  let plan: Chunk[];
  try {
    if (req.resume) {
      const server = await req.api.status(uploadId, req.signal);
      plan = planChunks(sizes, chunkBytes, server);
      for (const p of server.pages) {
        if (p.index >= 0 && p.index < sizes.length) {
          heldPerPage[p.index] = p.complete ? sizes[p.index] : Math.min(sizes[p.index], p.receivedBytes);
        }
      }
      // Bytes of a chunk sent again are counted when it lands.
      for (const c of plan) heldPerPage[c.page] = Math.min(heldPerPage[c.page], c.start);
    } else {
      plan = planChunks(sizes, chunkBytes);
    }
  } catch (err) {
    if (req.signal.aborted) return cancel();
    return { status: 'interrupted', uploadId, chunkBytes, sentBytes: 0, totalBytes: total, error: err };
  }

  const sent = () => heldPerPage.reduce((a, b) => a + b, 0);
  const report = (page: number) =>
    req.onProgress?.({
      page: page + 1,
      pages: sizes.length,
      pageFraction: sizes[page] ? heldPerPage[page] / sizes[page] : 1,
      sentBytes: sent(),
      totalBytes: total,
    });

  for (const c of plan) {
    if (req.signal.aborted) return cancel();
    report(c.page);
    try {
      await req.api.putChunk(uploadId, c.page, c.chunk, req.pages[c.page].bytes.subarray(c.start, c.end), req.signal);
    } catch (err) {
      if (req.signal.aborted) return cancel();
      return { status: 'interrupted', uploadId, chunkBytes, sentBytes: sent(), totalBytes: total, error: err };
    }
    heldPerPage[c.page] = Math.max(heldPerPage[c.page], c.end);
    report(c.page);
  }
  if (req.signal.aborted) return cancel();
  try {
    const done = await req.api.complete(uploadId, req.signal);
    return { status: 'done', pageCount: done.pageCount };
  } catch (err) {
    if (req.signal.aborted) return cancel();
    return { status: 'interrupted', uploadId, chunkBytes, sentBytes: sent(), totalBytes: total, error: err };
  }
}
