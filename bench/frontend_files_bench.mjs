// The page's own share of two file flows, against the native part alone:
//   1. saving a 5,000-row roster CSV: the page makes the document, hashes it, encodes it as Base64
//      and checks the receipt; the native part is native_commit_save;
//   2. reading 20 picked images of 1 MiB: the page hashes each and makes its blob: URL; the native
//      part is the 20 native_read_selected_image calls.
// The page code is the front end's own (files.ts, bridge.ts), loaded through Vite and run on this
// Node; the native calls go through the bridge driver, whose answers travel as JSON lines.
//
//   node bench/frontend_files_bench.mjs [path/to/quillora-bridge]
//
// (QUILLORA_BRIDGE names the driver too; QUILLORA_BENCH_DIR the scratch folder.) Prints one line
// per flow: median page ms, median native ms, page / native.
import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const frontend = join(root, 'frontend');
const bridgeExe = process.argv[2] || process.env.QUILLORA_BRIDGE || join(root, 'build/hteach/tools/bridge/quillora-bridge');
const ROUNDS = 9;
const ROWS = 5000;
const IMAGES = 20;
const IMAGE_BYTES = 1024 * 1024;

const { createServer } = await import(join(frontend, 'node_modules/vite/dist/node/index.js'));
const vite = await createServer({
  root: frontend,
  configFile: false,
  logLevel: 'error',
  server: { middlewareMode: true, hmr: false },
  appType: 'custom',
  optimizeDeps: { noDiscovery: true, include: [] },
  define: { __API_ORIGIN__: JSON.stringify('https://api.quillora.school') },
});
const files = await vite.ssrLoadModule('/packages/core/src/native/files.ts');
const bridge = await vite.ssrLoadModule('/packages/core/src/native/bridge.ts');

// One bridge driver; every call line gets one answer line, in order.
const driver = spawn(bridgeExe, [], { stdio: ['pipe', 'pipe', 'inherit'] });
const answers = [];
const waiting = [];
createInterface({ input: driver.stdout }).on('line', (line) => {
  const msg = JSON.parse(line);
  if ('channel' in msg) return;
  const w = waiting.shift();
  if (w) w(msg);
  else answers.push(msg);
});
function send(line) {
  driver.stdin.write(JSON.stringify(line) + '\n');
}
function call(cmd, args) {
  return new Promise((res, rej) => {
    waiting.push((msg) => ('err' in msg ? rej(new Error(`${cmd}: ${JSON.stringify(msg.err)}`)) : res(msg.ok ?? msg.bytes)));
    send({ cmd, args });
  });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const now = () => performance.now();
const dir = mkdtempSync(join(process.env.QUILLORA_BENCH_DIR || tmpdir(), 'quillora-page-bench-'));

function rosterRows() {
  const rows = [['学号', '姓名', '性别', '班级']];
  for (let i = 0; i < ROWS; i++) rows.push([`2026${String(i).padStart(5, '0')}`, `学生${i}号`, i % 2 ? '男' : '女', '三年级2班']);
  return rows;
}

async function saveRound(round) {
  // The rows stand for the service's answer, which the page has before it saves.
  const rows = rosterRows();
  const t0 = now();
  const bytes = files.csvDocument(rows);
  const digest = await bridge.sha256Hex(bytes);
  const base64 = bridge.bytesToBase64(bytes);
  const pageMake = now() - t0;

  const operationId = randomUUID();
  const { generation } = await call('native_begin_file_operation', { operationId });
  send({ panel: join(dir, `roster-${round}.csv`) });
  const sel = await call('native_select_save_target', { operationId, generation, filename: 'roster.csv', kind: 'csv' });
  const c0 = now();
  const receipt = await call('native_commit_save', { operationId, generation, ticket: sel.ticket, contentBase64: base64 });
  const native = now() - c0;
  const v0 = now();
  if (receipt.byteLength !== bytes.length || receipt.sha256 !== digest) throw new Error('receipt mismatch');
  const pageVerify = now() - v0;
  return { page: pageMake + pageVerify, native, bytes: bytes.length };
}

async function readRound(paths) {
  const operationId = randomUUID();
  const { generation } = await call('native_begin_file_operation', { operationId });
  send({ panel: paths });
  const picked = await call('native_pick_images', { operationId, generation });
  let native = 0;
  let page = 0;
  for (const f of picked.files) {
    const r0 = now();
    const b64 = await call('native_read_selected_image', { operationId, generation, ticket: f.ticket });
    // The driver answers raw bytes as Base64 text; the window hands the page an ArrayBuffer.
    const bytes = bridge.base64ToBytes(b64);
    native += now() - r0;
    const p0 = now();
    if (bytes.length !== f.byteLength || (await bridge.sha256Hex(bytes)) !== f.sha256) throw new Error('read mismatch');
    URL.revokeObjectURL(URL.createObjectURL(new Blob([bytes], { type: f.mime })));
    page += now() - p0;
  }
  return { page, native };
}

try {
  const saves = [];
  for (let i = 0; i < ROUNDS; i++) saves.push(await saveRound(i));
  const paths = [];
  for (let i = 0; i < IMAGES; i++) {
    const image = Buffer.alloc(IMAGE_BYTES, i);
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]).copy(image);
    const p = join(dir, `page-${i}.png`);
    writeFileSync(p, image);
    paths.push(p);
  }
  const reads = [];
  for (let i = 0; i < ROUNDS; i++) reads.push(await readRound(paths));
  const line = (what, rs) => {
    const page = median(rs.map((r) => r.page));
    const native = median(rs.map((r) => r.native));
    console.log(`${what}: page ${page.toFixed(1)} ms, native ${native.toFixed(1)} ms, page/native ${(page / native).toFixed(2)}`);
  };
  line(`save ${ROWS}-row roster CSV (${saves[0].bytes} bytes)`, saves);
  line(`read and hash ${IMAGES} images of 1 MiB`, reads);
} finally {
  driver.stdin.end();
  await vite.close();
  rmSync(dir, { recursive: true, force: true });
}
