// frontend_bench.mjs: start-up to the signed-in Overview with its data painted (the restore path:
// a saved sign-in, /api/me and /api/overview from the development service on loopback), against
// the start anchor's first paint in the same run on the same Xvfb; and the front end's bundle,
// raw and Brotli. Run under tests/vault/with_keyring.sh unlocked (cmake --build DIR --target
// frontend_bench does):
//
//   QUILLORA_DEV_APP=... QUILLORA_FRONTEND_DIST=... START_ANCHOR=... node bench/frontend_bench.mjs
//
// Times of the program count from its process start (/proc, 10 ms steps), so exec and dynamic
// loading are in them; the anchor counts from its main(). Each runs RUNS times (5), interleaved.
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';
import { startEnvironment } from '../frontend/e2e/harness.mjs';

const runs = Number(process.env.RUNS || 5);
const dist = process.env.QUILLORA_FRONTEND_DIST;
const anchor = process.env.START_ANCHOR;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Wall-clock start of a process, from its age in clock ticks (USER_HZ is 100 on Linux).
function processStart(pid) {
    const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
    const now = Date.now();
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const startTicks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
    return now - (uptime - startTicks / 100) * 1000;
}

function bundle() {
    const files = readdirSync(join(dist, 'assets')).map((f) => join(dist, 'assets', f));
    const sizes = files.map((f) => {
        const raw = readFileSync(f);
        const br = brotliCompressSync(raw, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } });
        return { file: f.slice(dist.length + 1), raw: raw.length, brotli: br.length };
    });
    return { files: sizes, raw: sizes.reduce((n, s) => n + s.raw, 0), brotli: sizes.reduce((n, s) => n + s.brotli, 0) };
}

async function anchorRun(env) {
    const child = spawn(anchor, [], {
        env: { ...process.env, DISPLAY: env.display, GDK_BACKEND: 'x11', WEBKIT_DISABLE_DMABUF_RENDERER: '1', NO_AT_BRIDGE: '1' },
        stdio: ['ignore', 'pipe', 'ignore'],
    });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    await new Promise((r) => child.once('exit', r));
    const line = out.split('\n').find((l) => l.startsWith('{'));
    const json = JSON.parse(line);
    if (json.error) throw new Error(`start anchor: ${json.error}`);
    return json.first_paint_ms;
}

async function appRun(env) {
    const app = await env.launch();
    const start = processStart(app.pid);
    const marks = await app.waitUntil('const m = window.__QUILLORA_TEST_MARKS__; return m && m.screens.overview ? m : null;', {
        timeout: 30000,
        what: 'Overview with its data',
    });
    await app.quit();
    return { firstFrame: marks.firstFrame - start, overview: marks.screens.overview - start };
}

const env = await startEnvironment();
try {
    // A saved sign-in to restore.
    const first = await env.launch();
    await first.signIn('admin');
    await first.waitForOverviewData();
    await first.quit();
    await sleep(500);

    const ours = [];
    const anchors = [];
    for (let i = 0; i < runs; i++) {
        if (anchor) anchors.push(await anchorRun(env));
        const r = await appRun(env);
        const seen = (await env.mock.requests()).slice(-20).map((x) => `${x.method} ${x.path}`);
        if (!seen.includes('GET /api/me')) throw new Error('the run did not restore through /api/me');
        ours.push(r);
        await env.mock.clearRequests();
    }
    const overview = median(ours.map((r) => r.overview));
    const firstFrame = median(ours.map((r) => r.firstFrame));
    const anchorPaint = anchors.length ? median(anchors) : NaN;
    const b = dist ? bundle() : undefined;
    console.log(`# front end start-up and bundle, ${runs} interleaved runs, medians`);
    console.log(`signed-in Overview with data (ms from process start): ${overview.toFixed(0)}  (runs ${ours.map((r) => r.overview.toFixed(0)).join(', ')})`);
    console.log(`  its first frame (ms from process start):           ${firstFrame.toFixed(0)}`);
    console.log(`start anchor first paint (ms from main):              ${anchorPaint.toFixed(0)}  (runs ${anchors.map((a) => a.toFixed(0)).join(', ')})`);
    console.log(`ratio Overview / anchor:                              ${(overview / anchorPaint).toFixed(2)}x  target <= 1.50x`);
    if (b) {
        for (const f of b.files) console.log(`bundle ${f.file}: ${f.raw} bytes raw, ${f.brotli} bytes Brotli`);
        console.log(`bundle total: ${b.raw} bytes raw, ${b.brotli} bytes Brotli (${(b.brotli / 1024).toFixed(1)} KiB)  target < 250 KB`);
    }
    console.log(`FRONTEND-BENCH ${JSON.stringify({ overview_ms: overview, first_frame_ms: firstFrame, anchor_first_paint_ms: anchorPaint, runs: ours, anchors, bundle: b })}`);
} finally {
    await env.close();
}
