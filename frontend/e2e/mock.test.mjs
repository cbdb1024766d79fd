// The development service on its own: the contract's rules the end-to-end scenarios lean on.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, rmSync } from 'node:fs';
import { request } from 'node:https';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { startMock } from '../mock/server.mjs';
import { MockControl } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const HOST = 'api.quillora.school';

describe('development service', () => {
    let dir, mock, control, ca;
    // One HTTPS call to the mock, as the app makes it: the API host's name, the test CA.
    const api = (method, path, { token, json, raw, headers = {} } = {}) =>
        new Promise((resolve, reject) => {
            const body = json !== undefined ? Buffer.from(JSON.stringify(json)) : raw;
            const req = request(
                {
                    host: '127.0.0.1',
                    port: mock.port,
                    servername: HOST,
                    agent: false,
                    ca,
                    method,
                    path,
                    headers: {
                        Host: HOST,
                        ...(token ? { Authorization: `Bearer ${token}` } : {}),
                        ...(json !== undefined ? { 'Content-Type': 'application/json' } : {}),
                        ...(raw ? { 'Content-Type': 'application/octet-stream' } : {}),
                        ...headers,
                    },
                },
                (res) => {
                    const parts = [];
                    res.on('data', (d) => parts.push(d));
                    res.on('end', () => {
                        const bytes = Buffer.concat(parts);
                        let parsed;
                        try {
                            parsed = bytes.length && /json/.test(res.headers['content-type'] ?? '') ? JSON.parse(bytes) : undefined;
                        } catch {
                            parsed = undefined;
                        }
                        resolve({ status: res.statusCode, headers: res.headers, json: parsed, bytes });
                    });
                },
            );
            req.on('error', reject);
            req.end(body);
        });
    const signIn = async (account = 'admin') => {
        const legal = (await api('GET', '/api/legal')).json;
        const r = await api('POST', '/api/auth/password', {
            json: { account, password: 'quillora-dev', consent: { terms: legal.terms.version, privacy: legal.privacy.version } },
        });
        assert.equal(r.status, 200);
        return r.json.token;
    };

    before(async () => {
        dir = mkdtempSync(join(tmpdir(), 'quillora-mock-'));
        execFileSync('sh', [join(here, '../mock/test-ca.sh'), dir, HOST]);
        ca = execFileSync('cat', [join(dir, 'ca.pem')]);
        mock = await startMock({ cert: join(dir, 'server.pem'), key: join(dir, 'server.key') });
        control = new MockControl(mock.controlUrl);
    });
    after(async () => {
        await mock?.close();
        rmSync(dir, { recursive: true, force: true });
    });

    test('sign-in needs the current consent and the right password; the token opens the API', async () => {
        const noConsent = await api('POST', '/api/auth/password', { json: { account: 'admin', password: 'quillora-dev' } });
        assert.equal(noConsent.status, 422);
        assert.ok(noConsent.json.error.fields.consent);
        const consent = { terms: '2026-09', privacy: '2026-09' };
        const wrong = await api('POST', '/api/auth/password', { json: { account: 'admin', password: 'nope', consent } });
        assert.equal(wrong.status, 401);
        assert.equal((await api('GET', '/api/me')).status, 401);
        const token = await signIn();
        assert.match(token, /^[A-Za-z0-9._-]{1,8192}$/);
        const me = await api('GET', '/api/me', { token });
        assert.equal(me.json.role, 'school_admin');
        assert.equal(me.json.schoolName, '示范学校');
        const sms = await api('POST', '/api/auth/sms/verify', { json: { phone: '13900000001', code: '246810', consent } });
        assert.equal(sms.json.identity.userId, me.json.userId);
        assert.equal((await api('POST', '/api/auth/logout', { token })).status, 204);
        assert.equal((await api('GET', '/api/me', { token })).status, 401, 'a signed-out token is dead');
    });

    test('staff may read but not edit; credentials never go in a query; lists page', async () => {
        const token = await signIn('teacher');
        assert.equal((await api('GET', '/api/classes', { token })).status, 200);
        const edit = await api('PATCH', '/api/classes/c-3-2', { token, json: { name: '三年级二班' } });
        assert.equal(edit.status, 403);
        assert.equal((await api('GET', '/api/students?password=x', { token })).status, 400);
        const admin = await signIn();
        const first = await api('GET', '/api/governance/audit?limit=20', { token: admin });
        const second = await api('GET', `/api/governance/audit?limit=20&cursor=${first.json.nextCursor}`, { token: admin });
        assert.equal(first.json.items.length, 20);
        assert.notDeepEqual(first.json.items[0], second.json.items[0]);
        assert.equal((await api('GET', '/api/governance/audit?limit=101', { token: admin })).status, 400);
    });

    test('page images are real image bytes of their type; reports are PDF', async () => {
        const token = await signIn();
        const hw = (await api('GET', '/api/homework/hw-101', { token })).json;
        const magic = { 'image/png': '89504e47', 'image/jpeg': 'ffd8ff', 'image/webp': '52494646' };
        const types = new Set();
        for (const sub of hw.submissions.filter((s) => s.pageIds.length)) {
            for (const pageId of sub.pageIds) {
                const r = await api('GET', `/api/homework/hw-101/submissions/${sub.studentId}/pages/${pageId}?size=thumb`, {
                    token,
                    headers: { Accept: 'image/webp, image/jpeg, image/png' },
                });
                assert.equal(r.status, 200);
                const type = r.headers['content-type'];
                assert.ok(r.bytes.toString('hex').startsWith(magic[type]), `${pageId} is ${type}`);
                types.add(type);
            }
        }
        assert.equal(types.size, 3, 'PNG, JPEG and WebP pages');
        const pdf = await api('GET', '/api/reports/classes/c-3-2.pdf', { token });
        assert.equal(pdf.headers['content-type'], 'application/pdf');
        assert.ok(pdf.bytes.subarray(0, 5).toString() === '%PDF-' && pdf.bytes.subarray(-1024).toString().includes('%%EOF'));
    });

    test('an upload keeps its chunks, resumes, and checks each digest on complete', async () => {
        const token = await signIn();
        const page = Buffer.alloc(2.5 * 1024 * 1024, 7);
        const small = Buffer.from('not really a png');
        const sha = (b) => createHash('sha256').update(b).digest('hex');
        const start = await api('POST', '/api/homework/hw-101/submissions/s-3-2-01/uploads', {
            token,
            json: {
                pages: [
                    { name: 'a.png', mime: 'image/png', byteLength: page.length, sha256: sha(page) },
                    { name: 'b.webp', mime: 'image/webp', byteLength: small.length, sha256: sha(Buffer.from('something else')) },
                ],
            },
        });
        assert.equal(start.status, 201);
        const { uploadId, chunkBytes } = start.json;
        assert.equal(chunkBytes, 1048576);
        const put = (i, n, bytes) => api('PUT', `/api/homework-uploads/${uploadId}/pages/${i}/chunks/${n}`, { token, raw: bytes });
        assert.equal((await put(0, 0, page.subarray(0, chunkBytes))).json.receivedBytes, chunkBytes);
        assert.equal((await put(0, 0, page.subarray(0, chunkBytes))).json.receivedBytes, chunkBytes, 'idempotent');
        assert.equal((await put(0, 1, page.subarray(0, 10))).status, 400, 'a short middle chunk');
        assert.equal((await api('POST', `/api/homework-uploads/${uploadId}/complete`, { token })).status, 409);
        const status = (await api('GET', `/api/homework-uploads/${uploadId}`, { token })).json;
        assert.deepEqual(status.pages.map((p) => [p.receivedBytes, p.complete]), [[chunkBytes, false], [0, false]]);
        await put(0, 1, page.subarray(chunkBytes, 2 * chunkBytes));
        await put(0, 2, page.subarray(2 * chunkBytes));
        await put(1, 0, small);
        const bad = await api('POST', `/api/homework-uploads/${uploadId}/complete`, { token });
        assert.equal(bad.status, 422);
        assert.equal(bad.json.error.code, 'digest_mismatch');
        assert.deepEqual(Object.keys(bad.json.error.fields), ['pages.1']);
        const uploads = await control.uploads();
        assert.deepEqual(uploads[0].pages.map((p) => p.receivedChunks), [[0, 1, 2], [0]]);
        assert.equal((await api('DELETE', `/api/homework-uploads/${uploadId}`, { token })).status, 204);
        assert.equal((await control.uploads())[0].state, 'deleted');
    });

    test('the control port injects failures and delays, takes the service down and records requests', async () => {
        await control.reset();
        await control.rule({ method: 'GET', path: '/api/legal', status: 429, error: { code: 'rate_limited', message: 'slow down', extra: { retryAfterSec: 5 } }, times: 1 });
        const limited = await api('GET', '/api/legal');
        assert.equal(limited.status, 429);
        assert.equal(limited.json.error.retryAfterSec, 5);
        assert.equal((await api('GET', '/api/legal')).status, 200, 'the rule was used up');
        await control.rule({ path: '/api/legal', delayMs: 300, times: 1 });
        const t0 = Date.now();
        await api('GET', '/api/legal');
        assert.ok(Date.now() - t0 >= 280);
        await control.down();
        await assert.rejects(api('GET', '/api/legal'), /ECONNREFUSED/);
        await control.up();
        assert.equal((await api('GET', '/api/legal')).status, 200);
        const seen = await control.requests();
        assert.deepEqual(seen.map((r) => r.status), [429, 200, 200, 200]);
        const token = await signIn();
        const login = (await control.requests()).find((r) => r.path === '/api/auth/password');
        assert.equal(login.body.password, '***', 'passwords are not recorded');
        assert.ok(token);
    });
});
