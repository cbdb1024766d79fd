import { createHash } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setBridgeForTests } from '../../packages/core/src/native/bridge';
import {
  movePage,
  pickImages,
  planChunks,
  uploadPages,
  type ServerUploadState,
  type UploadApi,
} from '../../packages/core/src/media/mediaPipeline';
import { FakeDevices } from '../fakes/deviceCommands';

const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]);
const JPEG = new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 9, 9]);
const sha = (b: Uint8Array) => createHash('sha256').update(b).digest('hex');

describe('image pick and read', () => {
  let fake: FakeDevices;
  beforeEach(() => {
    fake = new FakeDevices();
    fake.disk.set('/p/1.png', PNG);
    fake.disk.set('/p/2.jpg', JPEG);
    fake.disk.set('/p/heic.jpg', new TextEncoder().encode('....ftypheic'));
    setBridgeForTests(fake.bridge());
  });
  afterEach(() => setBridgeForTests(undefined));

  it('reads every picked image once, in order, and the last read ends the operation', async () => {
    fake.queuePanel(['/p/1.png', '/p/2.jpg']);
    const steps: string[] = [];
    const outcome = await pickImages({
      onProgress: (s) => steps.push(s.phase === 'reading' ? `${s.n}/${s.total}` : s.phase),
    });
    expect(outcome.status).toBe('picked');
    if (outcome.status !== 'picked') return;
    expect(outcome.pages.map((p) => [p.mime, p.byteLength, p.sha256])).toEqual([
      ['image/png', PNG.length, sha(PNG)],
      ['image/jpeg', JPEG.length, sha(JPEG)],
    ]);
    expect(outcome.pages[0].url).toMatch(/^blob:/);
    expect(steps).toEqual(['choosing', '1/2', '2/2']);
    expect(fake.currentFileOperation).toBeNull();
    expect(fake.calls.filter((c) => c.name === 'native_read_selected_image')).toHaveLength(2);
  });

  it('a read whose bytes differ from the reported digest fails and ends the operation', async () => {
    fake.tamperRead = true;
    fake.queuePanel(['/p/1.png', '/p/2.jpg']);
    expect(await pickImages()).toEqual({ status: 'failed', messageKey: 'images.digestMismatch' });
    expect(fake.currentFileOperation).toBeNull();
    expect(fake.calls.map((c) => c.name)).toContain('native_cancel_file_operation');
  });

  it('a renamed non-image comes back as the native refusal; a dismissed panel as cancelled', async () => {
    fake.queuePanel(['/p/1.png', '/p/heic.jpg']);
    const refused = await pickImages();
    expect(refused.status === 'failed' && refused.error).toMatchObject({
      text: '仅支持真实 JPEG、PNG、WebP 图片；HEIC 请先转换',
    });
    fake.queuePanel(null);
    expect(await pickImages()).toEqual({ status: 'cancelled' });
  });
});

describe('chunk planning', () => {
  it('plans every chunk of every page, the last chunk short', () => {
    expect(planChunks([5, 0, 2], 2)).toEqual([
      { page: 0, chunk: 0, start: 0, end: 2 },
      { page: 0, chunk: 1, start: 2, end: 4 },
      { page: 0, chunk: 2, start: 4, end: 5 },
      { page: 2, chunk: 0, start: 0, end: 2 },
    ]);
  });

  it('resumes from a partial server state: complete pages and fully held chunks are skipped', () => {
    const server: ServerUploadState = {
      pages: [
        { index: 0, receivedBytes: 5, complete: true },
        { index: 1, receivedBytes: 3, complete: false }, // inside chunk 1: sent again whole
        { index: 2, receivedBytes: 4, complete: false }, // exactly two chunks held
      ],
    };
    expect(planChunks([5, 6, 6, 2], 2, server)).toEqual([
      { page: 1, chunk: 1, start: 2, end: 4 },
      { page: 1, chunk: 2, start: 4, end: 6 },
      { page: 2, chunk: 2, start: 4, end: 6 },
      { page: 3, chunk: 0, start: 0, end: 2 },
    ]);
  });
});

/** An in-memory service: it keeps chunks and can fail one PUT or hold one until it is aborted. */
class FakeUploads implements UploadApi {
  readonly log: string[] = [];
  readonly chunks = new Map<string, Uint8Array>();
  failAt: string | null = null;
  holdAt: string | null = null;
  pageMeta: { sha256: string }[] = [];
  async create(pages: { sha256: string }[]) {
    this.pageMeta = pages;
    this.log.push(`create ${pages.length}`);
    return { uploadId: 'u1', chunkBytes: 4 };
  }
  async putChunk(_id: string, page: number, chunk: number, body: Uint8Array, signal: AbortSignal) {
    const key = `${page}/${chunk}`;
    this.log.push(`put ${key}`);
    if (this.failAt === key) {
      this.failAt = null;
      throw new Error('SYSTEM_HTTP_NETWORK');
    }
    if (this.holdAt === key) {
      await new Promise((_, reject) => signal.addEventListener('abort', () => reject(new Error('cancelled'))));
    }
    this.chunks.set(key, body.slice());
    return { receivedBytes: body.length };
  }
  async status(): Promise<ServerUploadState> {
    this.log.push('status');
    const pages = this.pageMeta.map((_, index) => {
      let received = 0;
      while (this.chunks.has(`${index}/${received / 4}`)) received += this.chunks.get(`${index}/${received / 4}`)!.length;
      return { index, receivedBytes: received, complete: false };
    });
    return { pages };
  }
  async complete() {
    this.log.push('complete');
    return { pageCount: this.pageMeta.length };
  }
  async remove() {
    this.log.push('delete');
  }
}

describe('chunked upload', () => {
  const page = (n: number, fill: number) => {
    const bytes = new Uint8Array(n).fill(fill);
    return { name: `p${fill}.png`, mime: 'image/png', byteLength: n, sha256: sha(bytes), bytes };
  };
  const pages = [page(10, 1), page(3, 2)];

  it('sends every chunk in page order with page and total progress, then completes', async () => {
    const api = new FakeUploads();
    const seen: string[] = [];
    const outcome = await uploadPages({
      api,
      pages,
      signal: new AbortController().signal,
      onProgress: (p) => seen.push(`${p.page}/${p.pages} ${p.sentBytes}/${p.totalBytes}`),
    });
    expect(outcome).toEqual({ status: 'done', pageCount: 2 });
    expect(api.log).toEqual(['create 2', 'put 0/0', 'put 0/1', 'put 0/2', 'put 1/0', 'complete']);
    expect(seen.at(-1)).toBe('2/2 13/13');
    expect(api.chunks.get('0/2')).toEqual(new Uint8Array([1, 1]));
  });

  it('an interrupted upload resumes by sending only the missing chunks', async () => {
    const api = new FakeUploads();
    api.failAt = '0/2';
    const first = await uploadPages({ api, pages, signal: new AbortController().signal });
    expect(first).toMatchObject({ status: 'interrupted', uploadId: 'u1', sentBytes: 8, totalBytes: 13 });
    if (first.status !== 'interrupted') return;
    api.log.length = 0;
    const again = await uploadPages({
      api,
      pages,
      signal: new AbortController().signal,
      resume: { uploadId: first.uploadId, chunkBytes: first.chunkBytes },
    });
    expect(again).toEqual({ status: 'done', pageCount: 2 });
    expect(api.log).toEqual(['status', 'put 0/2', 'put 1/0', 'complete']);
  });

  it('cancel stops the running chunk, deletes the upload and never completes', async () => {
    const api = new FakeUploads();
    api.holdAt = '0/1';
    const stop = new AbortController();
    const running = uploadPages({ api, pages, signal: stop.signal });
    for (let i = 0; i < 50 && !api.log.includes('put 0/1'); i++) await new Promise((r) => setTimeout(r, 1));
    stop.abort();
    expect(await running).toEqual({ status: 'cancelled' });
    expect(api.log).toEqual(['create 2', 'put 0/0', 'put 0/1', 'delete']);
  });
});

describe('organising', () => {
  it('moves a page and leaves the list alone for an out-of-range move', () => {
    expect(movePage(['a', 'b', 'c'], 2, 0)).toEqual(['c', 'a', 'b']);
    expect(movePage(['a', 'b'], 1, 5)).toEqual(['a', 'b']);
  });
});
