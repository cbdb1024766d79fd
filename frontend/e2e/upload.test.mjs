// Paper homework from picked images: a PNG, a JPEG and a WebP (one of about 3 MiB, so several
// chunks) picked through the real open panel, reordered and uploaded; the service holds every chunk
// and the digests in the new order. A cancel midway reaches the service as DELETE, and a renamed
// non-image is refused with the native text.
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { KEYRING_MODE, OUT, missingDependency, startEnvironment } from './harness.mjs';

const skip =
    KEYRING_MODE === 'unlocked' ? (missingDependency() ?? false) : 'needs an unlocked private keyring (with_keyring.sh unlocked)';
const TIMEOUT = { timeout: 240_000 };
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

describe('homework upload', { skip }, () => {
    let env;
    let app;
    const files = {};
    before(async () => {
        env = await startEnvironment();
        const img = env.fixtures.pageImages;
        // Bytes after the PNG's last chunk are ignored by decoders: a 3 MiB page that still draws.
        files.png = Buffer.concat([Buffer.from(img.png, 'base64'), randomBytes(3 * 1024 * 1024)]);
        files.jpeg = Buffer.from(img.jpeg, 'base64');
        files.webp = Buffer.from(img.webp, 'base64');
        files.heic = Buffer.concat([Buffer.from([0, 0, 0, 0x18]), Buffer.from('ftypheic'), randomBytes(64)]);
        // The panel lists a folder by name, and hands a pick over in that order: PNG, JPEG, WebP.
        for (const [name, file] of [
            ['png', 'page-1-png.png'],
            ['jpeg', 'page-2-jpeg.jpg'],
            ['webp', 'page-3-webp.webp'],
            ['heic', 'page-heic.jpg'],
        ]) {
            files[`${name}Path`] = join(OUT, `${process.pid}-${file}`);
            writeFileSync(files[`${name}Path`], files[name]);
        }
        app = await env.launch();
        await app.signIn('admin');
        await app.waitForOverviewData();
    });
    after(async () => {
        await app?.quit();
        await env?.close();
    });

    // Buttons inside the sheet are pressed from the page: the status line at the window's foot may
    // cover the sheet's last row, which a real pointer would scroll past.
    async function press(text) {
        await app.waitUntil(
            `const b = [...document.querySelectorAll('button')].find((e) => e.getClientRects().length > 0 && !e.disabled && e.textContent.trim().includes(arguments[0]));
             if (!b) return false;
             b.scrollIntoView({ block: 'center' });
             b.click();
             return true;`,
            { args: [text], what: `an enabled "${text}" button` },
        );
    }
    const step = (what) => process.stderr.write(`upload: ${what}\n`);

    async function openUploadFor(studentName) {
        // A sheet left open by an earlier step would cover the page.
        await app.execute('for (const b of document.querySelectorAll(".rp-dialog-close")) b.click(); return true;');
        await app.waitForGone('.rp-overlay');
        await app.nav('teaching');
        await app.clickText('三年级2班', { selector: '.rp-hairline-item' });
        await app.waitForText('第五单元 口算练习');
        await app.clickText(studentName, { selector: '.rp-chip, button' });
        await app.clickText('上传纸质作业');
        await app.byText('选择图片');
    }

    test('three pages picked, reordered and uploaded with progress; the service has them in the new order', TIMEOUT, async () => {
        await openUploadFor('吴明哲');
        // One pick of all three, selected together in the panel.
        step('pick three');
        env.queuePanel([files.pngPath, files.jpegPath, files.webpPath]);
        await press('选择图片');
        await app.waitUntil('return document.querySelectorAll("[data-page] img").length === 3', {
            what: '3 thumbnails',
            timeout: 30_000,
        });
        const urls = await app.execute('return [...document.querySelectorAll("[data-page] img")].map((i) => i.src)');
        assert.ok(urls.every((u) => u.startsWith('blob:')), `thumbnails by blob: URLs: ${urls}`);
        const labels = () => app.execute('return [...document.querySelectorAll("[data-page] span")].map((s) => s.textContent.split("·")[1].trim())');
        const picked = await labels();
        assert.equal(new Set(picked).size, 3, `three pages of distinct sizes: ${picked}`);

        // The PNG goes last: JPEG, WebP, PNG.
        await press('后移');
        await app.waitUntil('return document.querySelector("[data-page=\'2\'] span").textContent.includes(arguments[0])', {
            args: [picked[0]],
            what: 'the first page moved to second place',
        });
        const secondMove = await app.execute(
            'const b = [...document.querySelectorAll("[data-page=\'2\'] button")].find((x) => x.textContent.includes("后移")); b.click(); return true;',
        );
        assert.ok(secondMove);
        await app.waitUntil('return document.querySelector("[data-page=\'3\'] span").textContent.includes(arguments[0])', {
            args: [picked[0]],
            what: 'the first page moved to the end',
        });
        assert.deepEqual(await labels(), [picked[1], picked[2], picked[0]]);

        step('reordered');
        await env.mock.rule({ method: 'PUT', path: '/api/homework-uploads/*', delayMs: 400 });
        await env.mock.clearRequests();
        await press('开始上传');
        // The second bar is the whole submission: photograph it about halfway.
        await app.waitUntil('const bars = document.querySelectorAll("[data-upload-progress] [aria-valuenow]"); return bars.length === 2 && Number(bars[1].getAttribute("aria-valuenow")) >= 30', {
            what: 'the upload about halfway',
        });
        step('uploading');
        await app.screenshot('upload-progress');
        step('photographed');
        await app.waitForText('已上传 3 页', { timeout: 60_000 });
        await env.mock.clearRules();

        const done = (await env.mock.uploads()).find((u) => u.state === 'complete' && u.studentId === 's-3-2-01');
        assert.ok(done, 'a completed upload for the student');
        assert.deepEqual(done.completedDigests, [sha256(files.jpeg), sha256(files.webp), sha256(files.png)]);
        for (const page of done.pages) {
            assert.deepEqual(page.receivedChunks, [...Array(Math.ceil(page.byteLength / (1024 * 1024))).keys()]);
        }
        assert.equal(done.pages[2].receivedChunks.length, 4, 'the 3 MiB page went in four chunks');
        const puts = (await env.mock.requests()).filter((r) => r.method === 'PUT');
        assert.ok(puts.every((r) => /^Bearer /.test(r.headers.authorization ?? '')), 'every chunk went through system-http with the token');
        await app.assertClean('after the upload');
    });

    test('cancel midway stops sending and deletes the upload', TIMEOUT, async () => {
        await openUploadFor('孙思远');
        env.queuePanel([files.pngPath]);
        await press('选择图片');
        await app.waitUntil('return document.querySelectorAll("[data-page] img").length === 1', { what: 'one thumbnail' });
        await env.mock.rule({ method: 'PUT', path: '/api/homework-uploads/*', delayMs: 1500 });
        await env.mock.clearRequests();
        await press('开始上传');
        await app.waitFor('[data-upload-progress]');
        await press('取消上传');
        await app.waitForText('已取消上传');
        await env.mock.clearRules();
        const seen = await env.mock.requests();
        const created = seen.find((r) => r.method === 'POST' && /\/uploads$/.test(r.path));
        assert.ok(created, 'the upload was created');
        const deletes = seen.filter((r) => r.method === 'DELETE' && r.path.startsWith('/api/homework-uploads/'));
        assert.equal(deletes.length, 1, `one DELETE; saw ${JSON.stringify(seen.map((r) => `${r.method} ${r.path}`))}`);
        assert.ok(!seen.some((r) => r.path.endsWith('/complete')), 'never completed');
        const state = (await env.mock.uploads()).find((u) => deletes[0].path.endsWith(u.uploadId));
        assert.equal(state?.state, 'deleted');
    });

    test('a renamed non-image is refused with the native text', TIMEOUT, async () => {
        await openUploadFor('胡梓萱');
        env.queuePanel([files.heicPath]);
        await press('选择图片');
        await app.waitForText('仅支持真实 JPEG、PNG、WebP 图片；HEIC 请先转换');
        assert.equal(await app.execute('return document.querySelectorAll("[data-page]").length'), 0);
        await app.assertClean('after the refusal');
    });
});
