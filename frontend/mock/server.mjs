// The development service: the school API the front end assumes, over frontend/mock/fixtures.json,
// on loopback HTTPS. A second, plain-HTTP loopback port (which the app never reaches) controls it
// for tests and demonstrations: delays, failures, taking the service down, the recorded requests,
// upload state and a reset.
//
//   node frontend/mock/server.mjs --cert CERT --key KEY [--fixtures FILE] [--port N] [--control-port N]
//
// prints one line `{"port":N,"controlPort":M}` once both listen. Importing the module gives
// `startMock(options)` with the same options, for the end-to-end harness.
//
// Control port (JSON bodies):
//   GET  /requests            recorded API requests, oldest first; DELETE /requests clears them
//   POST /rules               {method?, path, delayMs?, status?, error?, body?, drop?, times?} → {id}
//                             path is exact or a glob with *; the first matching rule applies;
//                             times (default unlimited) counts the requests it still affects
//   DELETE /rules             removes every rule
//   POST /down, POST /up      close or reopen the API port (a closed port refuses connections)
//   GET  /uploads             upload bookkeeping; GET /state: the mutable data
//   POST /reset               fixtures reloaded, rules, records and uploads cleared, service up
import { createHash, createHmac, randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createServer as createHttpServer } from 'node:http';
import { createServer as createHttpsServer } from 'node:https';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';

const here = dirname(fileURLToPath(import.meta.url));
export const DEFAULT_FIXTURES = join(here, 'fixtures.json');

const CHUNK_BYTES = 1024 * 1024;
const MAX_PAGES = 20;
const MAX_PAGE_BYTES = 20 * 1024 * 1024;
const MAX_UPLOAD_BYTES = 100 * 1024 * 1024;
const MAX_JSON_BYTES = 1024 * 1024;
const MIME_BY_FORMAT = { png: 'image/png', jpeg: 'image/jpeg', webp: 'image/webp' };
const CREDENTIAL_QUERY_NAMES = new Set(['token', 'access_token', 'authorization', 'password']);
// Tokens are signed rather than stored, so a saved sign-in survives a restart of this service.
const TOKEN_SECRET = 'quillora-development-service';

class HttpError extends Error {
    constructor(status, code, message, extra = {}) {
        super(message);
        this.status = status;
        this.code = code;
        this.extra = extra;
    }
}
const fail = (status, code, message, extra) => {
    throw new HttpError(status, code, message, extra);
};
const fieldError = (fields) => fail(422, 'invalid_fields', '输入有误', { fields });

function globToRegExp(glob) {
    return new RegExp('^' + glob.split('*').map((s) => s.replace(/[.+?^${}()|[\]\\]/g, '\\$&')).join('.*') + '$');
}

function makeToken(userId) {
    const nonce = randomBytes(9).toString('base64url');
    const payload = `${Buffer.from(userId).toString('base64url')}.${nonce}`;
    const sig = createHmac('sha256', TOKEN_SECRET).update(payload).digest('base64url');
    return `qdev.${payload}.${sig}`;
}

function tokenUser(token) {
    const m = /^qdev\.([A-Za-z0-9_-]+)\.([A-Za-z0-9_-]+)\.([A-Za-z0-9_-]+)$/.exec(token);
    if (!m) return undefined;
    const sig = createHmac('sha256', TOKEN_SECRET).update(`${m[1]}.${m[2]}`).digest('base64url');
    return sig === m[3] ? Buffer.from(m[1], 'base64url').toString() : undefined;
}

const sha256Hex = (bytes) => createHash('sha256').update(bytes).digest('hex');

// A small, valid one-page PDF (text in the standard Helvetica font, so plain ASCII).
export function makePdf(lines) {
    const esc = (s) => s.replace(/[\\()]/g, '\\$&');
    const text = lines.map((l, i) => `BT /F1 ${i === 0 ? 18 : 11} Tf 56 ${780 - i * 22} Td (${esc(l)}) Tj ET`).join('\n');
    const objects = [
        '<< /Type /Catalog /Pages 2 0 R >>',
        '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
        '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>',
        '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
        `<< /Length ${Buffer.byteLength(text)} >>\nstream\n${text}\nendstream`,
    ];
    let out = '%PDF-1.4\n';
    const offsets = [];
    objects.forEach((body, i) => {
        offsets.push(Buffer.byteLength(out));
        out += `${i + 1} 0 obj\n${body}\nendobj\n`;
    });
    const xref = Buffer.byteLength(out);
    out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
    for (const o of offsets) out += `${String(o).padStart(10, '0')} 00000 n \n`;
    out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
    return Buffer.from(out);
}

// A plain PNG page of the given size (used for a large full-size page when asked by size=full).
export function makePng(width, height, rgb = [252, 250, 244]) {
    const row = Buffer.alloc(width * 3 + 1);
    for (let x = 0; x < width; x++) row.set(rgb, 1 + x * 3);
    const raw = Buffer.concat(Array.from({ length: height }, () => row));
    const crcTable = Array.from({ length: 256 }, (_, n) => {
        let c = n;
        for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
        return c >>> 0;
    });
    const crc = (b) => {
        let c = 0xffffffff;
        for (const x of b) c = crcTable[(c ^ x) & 255] ^ (c >>> 8);
        return (c ^ 0xffffffff) >>> 0;
    };
    const chunk = (type, data) => {
        const len = Buffer.alloc(4);
        len.writeUInt32BE(data.length);
        const body = Buffer.concat([Buffer.from(type), data]);
        const sum = Buffer.alloc(4);
        sum.writeUInt32BE(crc(body));
        return Buffer.concat([len, body, sum]);
    };
    const ihdr = Buffer.alloc(13);
    ihdr.writeUInt32BE(width, 0);
    ihdr.writeUInt32BE(height, 4);
    ihdr[8] = 8;
    ihdr[9] = 2;
    return Buffer.concat([
        Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
        chunk('IHDR', ihdr),
        chunk('IDAT', deflateSync(raw)),
        chunk('IEND', Buffer.alloc(0)),
    ]);
}

// The service's data and its answers; no I/O, so the routes read as a table.
class School {
    constructor(fixtures) {
        this.f = structuredClone(fixtures);
        this.images = Object.fromEntries(
            Object.entries(this.f.pageImages).map(([k, b64]) => [k, Buffer.from(b64, 'base64')]),
        );
        this.uploadedPages = new Map(); // pageId → {mime, bytes}
        this.uploads = new Map();
        this.revoked = new Set();
        this.smsSentAt = new Map();
        this.nextId = 1;
    }

    id(prefix) {
        return `${prefix}-${Date.now().toString(36)}${(this.nextId++).toString(36)}`;
    }

    user(userId) {
        return this.f.users.find((u) => u.identity.userId === userId);
    }

    session(user) {
        return {
            token: makeToken(user.identity.userId),
            userId: user.identity.userId,
            schoolId: user.identity.schoolId,
            expiresAt: new Date(Date.now() + 30 * 86400e3).toISOString(),
            identity: user.identity,
        };
    }

    checkConsent(consent) {
        const { terms, privacy } = this.f.legal;
        if (!consent || consent.terms !== terms.version || consent.privacy !== privacy.version) {
            fail(422, 'consent_required', '请先阅读并同意用户协议和隐私政策', {
                fields: { consent: '请先阅读并同意用户协议和隐私政策' },
            });
        }
    }

    authenticate(req) {
        const m = /^Bearer ([A-Za-z0-9._-]{1,8192})$/.exec(req.headers.authorization ?? '');
        const userId = m && !this.revoked.has(m[1]) ? tokenUser(m[1]) : undefined;
        const user = userId && this.user(userId);
        if (!user) fail(401, 'unauthorized', '登录已过期，请重新登录');
        return { user, token: m[1] };
    }

    require(user, permission) {
        if (!user.identity.permissions.includes(permission)) fail(403, 'forbidden', '没有权限执行此操作');
    }

    classById(id) {
        return this.f.classes.find((c) => c.id === id) ?? fail(404, 'not_found', '班级不存在');
    }

    homeworkById(id) {
        return this.f.homework.find((h) => h.id === id) ?? fail(404, 'not_found', '作业不存在');
    }

    countStudents() {
        for (const c of this.f.classes) c.studentCount = this.f.students.filter((s) => s.classId === c.id).length;
    }

    summary(h) {
        const { rubric, submissions, ...rest } = h;
        return {
            ...rest,
            assignedCount: submissions.length,
            submittedCount: submissions.filter((s) => s.status !== 'missing').length,
            reviewedCount: submissions.filter((s) => s.status === 'reviewed').length,
        };
    }

    overview() {
        const today = this.f.overview.asOf.slice(0, 10);
        const due = this.f.homework.filter((h) => h.dueAt.slice(0, 10) === today);
        return {
            asOf: this.f.overview.asOf,
            counts: {
                students: this.f.students.length,
                teachers: this.f.teachers.length,
                classes: this.f.classes.filter((c) => !c.archived).length,
            },
            today: {
                assigned: due.reduce((n, h) => n + h.submissions.length, 0),
                submitted: due.reduce((n, h) => n + h.submissions.filter((s) => s.status !== 'missing').length, 0),
            },
            trend: this.f.overview.trend,
            scoreBands: this.f.overview.scoreBands,
            unreadMessages: this.f.messages.filter((m) => m.folder === 'inbox' && !m.read).length,
        };
    }

    pageImage(pageId) {
        const uploaded = this.uploadedPages.get(pageId);
        if (uploaded) return uploaded;
        const page = this.f.pages[pageId] ?? fail(404, 'not_found', '页面不存在');
        return { mime: MIME_BY_FORMAT[page.format], bytes: this.images[page.format] };
    }

    teacherView(t) {
        return { ...t };
    }

    admins() {
        return {
            items: this.f.admins.map((teacherId) => {
                const t = this.f.teachers.find((x) => x.id === teacherId);
                return { teacherId, name: t?.name ?? teacherId, phoneMasked: t?.phoneMasked ?? '' };
            }),
            nextCursor: null,
        };
    }
}

const str = (v, max) => typeof v === 'string' && v.trim().length > 0 && [...v].length <= max;
const ids = (v) => Array.isArray(v) && v.every((x) => typeof x === 'string');
const HEX64 = /^[0-9a-f]{64}$/;

// Route table: [method, pattern, handler(ctx)]; a pattern's :names become ctx.params.
function routes(school) {
    const s = school;
    return [
        ['GET', '/api/legal', () => s.f.legal, { open: true }],
        [
            'POST',
            '/api/auth/password',
            ({ body }) => {
                const user = s.f.users.find((u) => u.account === body?.account);
                if (typeof body?.account !== 'string' || typeof body?.password !== 'string') {
                    fieldError({ account: '请输入账号和密码' });
                }
                s.checkConsent(body.consent);
                if (!user || user.password !== body.password) fail(401, 'invalid_credentials', '账号或密码错误');
                return s.session(user);
            },
            { open: true },
        ],
        [
            'POST',
            '/api/auth/sms/send',
            ({ body }) => {
                if (typeof body?.phone !== 'string' || !/^1\d{10}$/.test(body.phone)) {
                    fieldError({ phone: '请输入 11 位手机号' });
                }
                const last = s.smsSentAt.get(body.phone);
                const wait = last ? Math.ceil((last + 60e3 - Date.now()) / 1000) : 0;
                if (wait > 0) fail(429, 'rate_limited', `请求过于频繁，请 ${wait} 秒后再试`, { retryAfterSec: wait });
                s.smsSentAt.set(body.phone, Date.now());
                return { cooldownSec: 60, expiresInSec: 300 };
            },
            { open: true },
        ],
        [
            'POST',
            '/api/auth/sms/verify',
            ({ body }) => {
                if (typeof body?.phone !== 'string' || typeof body?.code !== 'string') {
                    fieldError({ code: '请输入验证码' });
                }
                s.checkConsent(body.consent);
                const entry = s.f.sms.find((e) => e.phone === body.phone && e.code === body.code);
                if (!entry) fieldError({ code: '验证码错误或已过期' });
                return s.session(s.f.users.find((u) => u.account === entry.account));
            },
            { open: true },
        ],
        [
            'POST',
            '/api/auth/logout',
            ({ req }) => {
                const m = /^Bearer (\S+)$/.exec(req.headers.authorization ?? '');
                if (m) s.revoked.add(m[1]);
                return undefined;
            },
            { open: true },
        ],
        ['GET', '/api/me', ({ user }) => user.identity],
        ['GET', '/api/overview', () => s.overview()],
        [
            'GET',
            '/api/reports/overview.pdf',
            ({ query }) => ({
                pdf: makePdf([
                    'Quillora School - Overview report',
                    `School: sch-demo   From: ${query.get('from') ?? '-'}   To: ${query.get('to') ?? '-'}`,
                    `Students ${s.overview().counts.students}, teachers ${s.overview().counts.teachers}`,
                    ...s.f.overview.trend.map((t) => `${t.date}  submission rate ${Math.round(t.rate * 100)}%`),
                ]),
            }),
        ],
        [
            'GET',
            '/api/reports/classes/:id.pdf',
            ({ params }) => {
                const c = s.classById(params.id);
                return {
                    pdf: makePdf([
                        'Quillora School - Class report',
                        `Class ${c.id}: ${c.studentCount} students`,
                        ...s.f.homework.filter((h) => h.classId === c.id).map((h) => `${h.id}  due ${h.dueAt}`),
                    ]),
                };
            },
        ],
        ['GET', '/api/classes', () => ({ items: s.f.classes, nextCursor: null })],
        [
            'POST',
            '/api/classes',
            ({ user, body }) => {
                s.require(user, 'classes.edit');
                if (!str(body?.name, 40) || !str(body?.grade, 20)) fieldError({ name: '请输入班级名称和年级' });
                if (s.f.classes.some((c) => c.name === body.name.trim())) fail(409, 'conflict', '班级名称已存在');
                const c = {
                    id: s.id('c'),
                    name: body.name.trim(),
                    grade: body.grade.trim(),
                    headTeacherId: body.headTeacherId ?? null,
                    studentCount: 0,
                    archived: false,
                };
                s.f.classes.push(c);
                return { status: 201, json: c };
            },
        ],
        [
            'PATCH',
            '/api/classes/:id',
            ({ user, body, params }) => {
                s.require(user, 'classes.edit');
                const c = s.classById(params.id);
                if (body?.name !== undefined && !str(body.name, 40)) fieldError({ name: '请输入班级名称' });
                if (body?.headTeacherId != null && !s.f.teachers.some((t) => t.id === body.headTeacherId)) {
                    fieldError({ headTeacherId: '教师不存在' });
                }
                for (const k of ['name', 'grade', 'headTeacherId', 'archived']) if (body?.[k] !== undefined) c[k] = body[k];
                return c;
            },
        ],
        [
            'GET',
            '/api/classes/:id/students',
            ({ params }) => {
                s.classById(params.id);
                return { items: s.f.students.filter((st) => st.classId === params.id), nextCursor: null };
            },
        ],
        [
            'GET',
            '/api/students',
            ({ query }) => {
                const q = (query.get('query') ?? '').trim();
                const items = s.f.students.filter((st) => !q || st.name.includes(q) || st.studentNo.includes(q));
                return { items, nextCursor: null };
            },
        ],
        [
            'POST',
            '/api/students',
            ({ user, body }) => {
                s.require(user, 'students.edit');
                const st = validStudent(s, body, undefined);
                s.f.students.push(st);
                s.countStudents();
                return { status: 201, json: st };
            },
        ],
        [
            'PATCH',
            '/api/students/:id',
            ({ user, body, params }) => {
                s.require(user, 'students.edit');
                const st = s.f.students.find((x) => x.id === params.id) ?? fail(404, 'not_found', '学生不存在');
                Object.assign(st, validStudent(s, { ...st, ...body }, st.id));
                s.countStudents();
                return st;
            },
        ],
        ['GET', '/api/teachers', () => ({ items: s.f.teachers.map((t) => s.teacherView(t)), nextCursor: null })],
        [
            'PATCH',
            '/api/teachers/:id',
            ({ user, body, params }) => {
                s.require(user, 'teachers.edit');
                const t = s.f.teachers.find((x) => x.id === params.id) ?? fail(404, 'not_found', '教师不存在');
                if (body?.subjects !== undefined && !ids(body.subjects)) fieldError({ subjects: '科目无效' });
                if (body?.classIds !== undefined && (!ids(body.classIds) || !body.classIds.every((id) => s.f.classes.some((c) => c.id === id)))) {
                    fieldError({ classIds: '班级无效' });
                }
                if (body?.subjects !== undefined) t.subjects = body.subjects;
                if (body?.classIds !== undefined) t.classIds = body.classIds;
                return s.teacherView(t);
            },
        ],
        [
            'POST',
            '/api/teachers/invitations',
            ({ user, body }) => {
                s.require(user, 'teachers.invite');
                const fields = {};
                if (!str(body?.name, 40)) fields.name = '请输入姓名';
                if (typeof body?.phone !== 'string' || !/^1\d{10}$/.test(body.phone)) fields.phone = '请输入 11 位手机号';
                if (!ids(body?.subjects)) fields.subjects = '科目无效';
                if (!ids(body?.classIds)) fields.classIds = '班级无效';
                if (Object.keys(fields).length) fieldError(fields);
                return { status: 201, json: { id: s.id('inv'), status: 'pending' } };
            },
        ],
        [
            'GET',
            '/api/homework',
            ({ query }) => {
                const classId = query.get('classId');
                const status = query.get('status');
                const today = s.f.overview.asOf.slice(0, 10);
                const items = s.f.homework
                    .filter((h) => !classId || h.classId === classId)
                    .filter((h) => !status || (status === 'open' ? h.dueAt.slice(0, 10) >= today : status === 'closed' ? h.dueAt.slice(0, 10) < today : true))
                    .map((h) => s.summary(h));
                return { items, nextCursor: null };
            },
        ],
        [
            'GET',
            '/api/homework/:id',
            ({ params }) => {
                const h = s.homeworkById(params.id);
                return { ...s.summary(h), rubric: h.rubric, submissions: h.submissions };
            },
        ],
        [
            'GET',
            '/api/homework/:id/results',
            ({ params }) => {
                const h = s.homeworkById(params.id);
                return {
                    items: h.submissions.map((sub) => {
                        const st = s.f.students.find((x) => x.id === sub.studentId);
                        return {
                            studentId: sub.studentId,
                            studentName: st?.name ?? '',
                            studentNo: st?.studentNo ?? '',
                            status: sub.status,
                            score: sub.score ?? null,
                            submittedAt: sub.submittedAt ?? null,
                        };
                    }),
                    nextCursor: null,
                };
            },
        ],
        [
            'GET',
            '/api/homework/:id/submissions/:sid/pages/:pageId',
            ({ params, query, req }) => {
                const h = s.homeworkById(params.id);
                const sub = h.submissions.find((x) => x.studentId === params.sid) ?? fail(404, 'not_found', '提交不存在');
                if (!sub.pageIds.includes(params.pageId)) fail(404, 'not_found', '页面不存在');
                const size = query.get('size') ?? 'full';
                if (size !== 'thumb' && size !== 'full') fail(400, 'bad_request', 'size 只能是 thumb 或 full');
                const image = s.pageImage(params.pageId);
                const accept = req.headers.accept ?? '';
                if (!accept.split(',').some((a) => [image.mime, 'image/*', '*/*'].includes(a.split(';')[0].trim()))) {
                    fail(400, 'bad_request', '不支持的图片类型');
                }
                return { bytes: image.bytes, contentType: image.mime };
            },
        ],
        [
            'POST',
            '/api/homework/:id/submissions/:sid/uploads',
            ({ user, body, params }) => {
                s.require(user, 'homework.upload');
                const h = s.homeworkById(params.id);
                if (!h.submissions.some((x) => x.studentId === params.sid)) fail(404, 'not_found', '学生不在此作业中');
                const pages = body?.pages;
                if (!Array.isArray(pages) || pages.length < 1 || pages.length > MAX_PAGES) {
                    fieldError({ pages: `每次 1–${MAX_PAGES} 页` });
                }
                const fields = {};
                pages.forEach((p, i) => {
                    if (!str(p?.name, 255)) fields[`pages.${i}.name`] = '文件名无效';
                    if (!Object.values(MIME_BY_FORMAT).includes(p?.mime)) fields[`pages.${i}.mime`] = '仅支持 JPEG、PNG、WebP';
                    if (!Number.isInteger(p?.byteLength) || p.byteLength < 1 || p.byteLength > MAX_PAGE_BYTES) {
                        fields[`pages.${i}.byteLength`] = '每页不超过 20 MiB';
                    }
                    if (typeof p?.sha256 !== 'string' || !HEX64.test(p.sha256)) fields[`pages.${i}.sha256`] = '摘要无效';
                });
                if (Object.keys(fields).length) fieldError(fields);
                if (pages.reduce((n, p) => n + p.byteLength, 0) > MAX_UPLOAD_BYTES) fieldError({ pages: '合计不超过 100 MiB' });
                const uploadId = s.id('up');
                s.uploads.set(uploadId, {
                    uploadId,
                    homeworkId: h.id,
                    studentId: params.sid,
                    userId: user.identity.userId,
                    state: 'open',
                    pages: pages.map((p, index) => ({
                        index,
                        name: p.name,
                        mime: p.mime,
                        byteLength: p.byteLength,
                        sha256: p.sha256,
                        chunkCount: Math.ceil(p.byteLength / CHUNK_BYTES),
                        chunks: new Map(),
                    })),
                });
                return { status: 201, json: { uploadId, chunkBytes: CHUNK_BYTES } };
            },
        ],
        [
            'PUT',
            '/api/homework-uploads/:uid/pages/:i/chunks/:n',
            ({ params, raw, req }) => {
                const up = openUpload(s, params.uid);
                const page = up.pages[Number(params.i)];
                const n = Number(params.n);
                if (!/^\d+$/.test(params.i) || !page) fail(404, 'not_found', '页不存在');
                if (!/^\d+$/.test(params.n) || n >= page.chunkCount) fail(404, 'not_found', '分块不存在');
                if (!/^application\/octet-stream\b/.test(req.headers['content-type'] ?? '')) {
                    fail(400, 'bad_request', '分块须为 application/octet-stream');
                }
                const expected = n === page.chunkCount - 1 ? page.byteLength - n * CHUNK_BYTES : CHUNK_BYTES;
                if (raw.length !== expected) fail(400, 'bad_request', `分块长度应为 ${expected} 字节`);
                page.chunks.set(n, raw);
                return { receivedBytes: receivedBytes(page) };
            },
        ],
        ['GET', '/api/homework-uploads/:uid', ({ params }) => uploadStatus(openUpload(s, params.uid))],
        [
            'POST',
            '/api/homework-uploads/:uid/complete',
            ({ params }) => {
                const up = openUpload(s, params.uid);
                const missing = up.pages.filter((p) => p.chunks.size !== p.chunkCount).map((p) => p.index);
                if (missing.length) fail(409, 'upload_incomplete', '仍有未上传的分块', { fields: { pages: missing.join(',') } });
                const fields = {};
                const bodies = up.pages.map((p) => {
                    const bytes = Buffer.concat([...Array(p.chunkCount).keys()].map((n) => p.chunks.get(n)));
                    if (sha256Hex(bytes) !== p.sha256) fields[`pages.${p.index}`] = '摘要不一致';
                    return bytes;
                });
                if (Object.keys(fields).length) fail(422, 'digest_mismatch', '上传内容与摘要不一致', { fields });
                const h = s.homeworkById(up.homeworkId);
                const sub = h.submissions.find((x) => x.studentId === up.studentId);
                const pageIds = up.pages.map((p, i) => {
                    const pageId = `${up.uploadId}-${i + 1}`;
                    s.uploadedPages.set(pageId, { mime: p.mime, bytes: bodies[i] });
                    return pageId;
                });
                Object.assign(sub, { status: 'submitted', pageIds, submittedAt: new Date().toISOString() });
                delete sub.score;
                delete sub.feedback;
                up.state = 'complete';
                up.completedDigests = up.pages.map((p) => p.sha256);
                return { submission: { studentId: sub.studentId, status: 'submitted', pageCount: pageIds.length } };
            },
        ],
        [
            'DELETE',
            '/api/homework-uploads/:uid',
            ({ params }) => {
                const up = openUpload(s, params.uid);
                up.state = 'deleted';
                for (const p of up.pages) p.chunks.clear();
                return undefined;
            },
        ],
        [
            'GET',
            '/api/messages',
            ({ query, user }) => {
                const folder = query.get('folder') ?? 'inbox';
                if (folder !== 'inbox' && folder !== 'sent') fail(400, 'bad_request', 'folder 只能是 inbox 或 sent');
                const since = query.get('since');
                const items = s.f.messages
                    .filter((m) => m.folder === folder && (!since || m.sentAt > since))
                    .filter((m) => folder === 'inbox' || m.from.id === user.teacherId)
                    .sort((a, b) => b.sentAt.localeCompare(a.sentAt))
                    .map(({ body, folder: _, audience, ...m }) => m);
                return { items, unreadCount: s.f.messages.filter((m) => m.folder === 'inbox' && !m.read).length, nextCursor: null };
            },
        ],
        [
            'GET',
            '/api/messages/:id',
            ({ params }) => {
                const { folder: _, ...m } = s.f.messages.find((x) => x.id === params.id) ?? fail(404, 'not_found', '消息不存在');
                return m;
            },
        ],
        [
            'POST',
            '/api/messages/:id/read',
            ({ params }) => {
                const m = s.f.messages.find((x) => x.id === params.id) ?? fail(404, 'not_found', '消息不存在');
                m.read = true;
                return undefined;
            },
        ],
        [
            'POST',
            '/api/messages',
            ({ user, body }) => {
                s.require(user, 'messages.send');
                const fields = {};
                if (!str(body?.subject, 120)) fields.subject = '请输入主题（不超过 120 字）';
                if (!str(body?.body, 5000)) fields.body = '请输入正文（不超过 5000 字）';
                const a = body?.audience;
                if (!a || !ids(a.classIds ?? []) || !ids(a.teacherIds ?? []) || !(a.allStaff || a.classIds?.length || a.teacherIds?.length)) {
                    fields.audience = '请选择接收对象';
                }
                if (Object.keys(fields).length) fieldError(fields);
                const t = s.f.teachers.find((x) => x.id === user.teacherId);
                const m = {
                    id: s.id('m'),
                    folder: 'sent',
                    from: { id: user.teacherId, name: t?.name ?? user.identity.displayName },
                    subject: body.subject.trim(),
                    body: body.body,
                    preview: body.body.replace(/\s+/g, ' ').slice(0, 40),
                    sentAt: new Date().toISOString(),
                    read: true,
                    audience: { classIds: a.classIds ?? [], teacherIds: a.teacherIds ?? [], allStaff: Boolean(a.allStaff) },
                };
                s.f.messages.push(m);
                const { folder: _, ...out } = m;
                return { status: 201, json: out };
            },
        ],
        ['GET', '/api/account', ({ user }) => account(user)],
        [
            'PATCH',
            '/api/account',
            ({ user, body }) => {
                s.require(user, 'account.edit');
                if (!str(body?.displayName, 40)) fieldError({ displayName: '请输入 1–40 个字符的名称' });
                user.identity.displayName = body.displayName.trim();
                return account(user);
            },
        ],
        [
            'POST',
            '/api/account/deletion',
            ({ user, body }) => {
                s.require(user, 'account.delete');
                if (!str(body?.confirmPhrase, 100)) fieldError({ confirmPhrase: '请输入确认文字' });
                return { status: 202, json: { scheduledFor: new Date(Date.now() + 15 * 86400e3).toISOString() } };
            },
        ],
        ['GET', '/api/agents', () => ({ items: s.f.agents, nextCursor: null })],
        [
            'PATCH',
            '/api/agents/:id',
            ({ user, body, params }) => {
                s.require(user, 'agents.edit');
                const a = s.f.agents.find((x) => x.id === params.id) ?? fail(404, 'not_found', '智能体不存在');
                if (typeof body?.enabled !== 'boolean') fieldError({ enabled: '须为布尔值' });
                a.enabled = body.enabled;
                return a;
            },
        ],
        ['GET', '/api/devices', () => ({ items: s.f.devices, nextCursor: null })],
        [
            'POST',
            '/api/devices',
            ({ user, body }) => {
                s.require(user, 'devices.edit');
                const fields = {};
                if (!str(body?.name, 80)) fields.name = '请输入设备名称';
                if (typeof body?.makeAndModel !== 'string') fields.makeAndModel = '型号无效';
                if (!['discovered', 'manual'].includes(body?.source)) fields.source = '来源无效';
                if (typeof body?.capabilitySha256 !== 'string' || !HEX64.test(body.capabilitySha256)) {
                    fields.capabilitySha256 = '能力摘要无效';
                }
                if (Object.keys(fields).length) fieldError(fields);
                const d = {
                    id: s.id('dev'),
                    name: body.name.trim(),
                    makeAndModel: body.makeAndModel,
                    source: body.source,
                    capabilitySha256: body.capabilitySha256,
                    registeredAt: new Date().toISOString(),
                };
                s.f.devices.push(d);
                return { status: 201, json: d };
            },
        ],
        [
            'DELETE',
            '/api/devices/:id',
            ({ user, params }) => {
                s.require(user, 'devices.edit');
                const i = s.f.devices.findIndex((d) => d.id === params.id);
                if (i < 0) fail(404, 'not_found', '设备不存在');
                s.f.devices.splice(i, 1);
                return undefined;
            },
        ],
        ['GET', '/api/governance/admins', () => s.admins()],
        [
            'POST',
            '/api/governance/admins',
            ({ user, body }) => {
                s.require(user, 'governance.manage');
                if (!s.f.teachers.some((t) => t.id === body?.teacherId)) fieldError({ teacherId: '教师不存在' });
                if (s.f.admins.includes(body.teacherId)) fail(409, 'conflict', '已是管理员');
                s.f.admins.push(body.teacherId);
                return { status: 201, json: s.admins() };
            },
        ],
        [
            'DELETE',
            '/api/governance/admins/:teacherId',
            ({ user, params }) => {
                s.require(user, 'governance.manage');
                if (!s.f.admins.includes(params.teacherId)) fail(404, 'not_found', '不是管理员');
                if (params.teacherId === user.teacherId) fail(409, 'conflict', '不能撤销自己的管理员权限');
                s.f.admins = s.f.admins.filter((id) => id !== params.teacherId);
                return undefined;
            },
        ],
        [
            'GET',
            '/api/governance/audit',
            ({ user, query }) => {
                s.require(user, 'governance.manage');
                const start = query.has('cursor') ? Number.parseInt(query.get('cursor'), 10) : 0;
                if (!Number.isInteger(start) || start < 0) fail(400, 'bad_request', 'cursor 无效');
                const limit = query.has('limit') ? Number(query.get('limit')) : 20;
                const items = s.f.audit.slice(start, start + limit);
                const next = start + limit < s.f.audit.length ? String(start + limit) : null;
                return { items, nextCursor: next };
            },
        ],
    ];

    function account(user) {
        return {
            displayName: user.identity.displayName,
            phoneMasked: user.identity.phoneMasked,
            schoolName: user.identity.schoolName,
            role: user.identity.role,
            createdAt: user.createdAt,
        };
    }
}

function validStudent(s, body, selfId) {
    const fields = {};
    if (!str(body?.name, 40)) fields.name = '请输入学生姓名';
    if (typeof body?.studentNo !== 'string' || !/^[A-Za-z0-9-]{1,32}$/.test(body.studentNo)) fields.studentNo = '学号只能包含字母、数字和连字符';
    if (!s.f.classes.some((c) => c.id === body?.classId)) fields.classId = '班级不存在';
    if (body?.gender !== undefined && body.gender !== null && !['male', 'female'].includes(body.gender)) fields.gender = '性别无效';
    if (Object.keys(fields).length) fieldError(fields);
    if (s.f.students.some((x) => x.studentNo === body.studentNo && x.id !== selfId)) fail(409, 'conflict', '学号已存在');
    const st = { id: selfId ?? s.id('s'), name: body.name.trim(), studentNo: body.studentNo, classId: body.classId };
    if (body.gender) st.gender = body.gender;
    return st;
}

function openUpload(s, uid) {
    const up = s.uploads.get(uid);
    if (!up || up.state === 'deleted') fail(404, 'not_found', '上传不存在或已取消');
    if (up.state === 'complete') fail(409, 'conflict', '上传已完成');
    return up;
}

function receivedBytes(page) {
    let n = 0;
    for (const c of page.chunks.values()) n += c.length;
    return n;
}

function uploadStatus(up) {
    return {
        pages: up.pages.map((p) => ({
            index: p.index,
            receivedBytes: receivedBytes(p),
            complete: p.chunks.size === p.chunkCount,
            receivedChunks: [...p.chunks.keys()].sort((a, b) => a - b),
        })),
    };
}

function compile(table) {
    return table.map(([method, pattern, handler, opts = {}]) => {
        const names = [];
        const re = new RegExp(
            '^' +
                pattern
                    .split('/')
                    .map((seg) =>
                        seg.replace(/:([A-Za-z]+)|([.])/g, (_, name, dot) => {
                            if (dot) return '\\.';
                            names.push(name);
                            return '([^/]+?)';
                        }),
                    )
                    .join('/') +
                '$',
        );
        return { method, re, names, handler, open: Boolean(opts.open) };
    });
}

const RECORDED_HEADERS = ['authorization', 'accept', 'accept-language', 'content-type', 'x-request-id', 'content-length'];

function readBody(req, limit) {
    return new Promise((resolve, reject) => {
        const parts = [];
        let size = 0;
        req.on('data', (d) => {
            size += d.length;
            if (size > limit) {
                reject(new HttpError(400, 'too_large', '请求体过大'));
                req.destroy();
                return;
            }
            parts.push(d);
        });
        req.on('end', () => resolve(Buffer.concat(parts)));
        req.on('error', reject);
    });
}

function redact(body) {
    if (body && typeof body === 'object' && 'password' in body) return { ...body, password: '***' };
    return body;
}

export async function startMock({
    cert,
    key,
    fixtures = DEFAULT_FIXTURES,
    port = 0,
    controlPort = 0,
    host = '127.0.0.1',
    log = () => {},
} = {}) {
    const loadFixtures = () => JSON.parse(readFileSync(fixtures, 'utf8'));
    const initial = loadFixtures();
    let school = new School(initial);
    let table = compile(routes(school));
    let rules = [];
    let ruleId = 1;
    let records = [];
    const sockets = new Set();

    const send = (res, status, json) => {
        const text = json === undefined ? '' : JSON.stringify(json);
        res.writeHead(status, {
            'Content-Type': 'application/json; charset=utf-8',
            'Cache-Control': 'no-store',
            'Content-Length': Buffer.byteLength(text),
        });
        res.end(text);
    };
    const sendError = (res, err) => {
        const extra = err.extra ?? {};
        if (extra.retryAfterSec) res.setHeader('Retry-After', String(extra.retryAfterSec));
        send(res, err.status, { error: { code: err.code, message: err.message, ...extra } });
    };

    async function handle(req, res) {
        const url = new URL(req.url, 'https://api.invalid');
        const record = {
            at: new Date().toISOString(),
            method: req.method,
            path: url.pathname,
            query: Object.fromEntries(url.searchParams),
            headers: Object.fromEntries(RECORDED_HEADERS.filter((h) => h in req.headers).map((h) => [h, req.headers[h]])),
        };
        records.push(record);
        res.on('finish', () => {
            record.status = res.statusCode;
        });
        let raw;
        try {
            raw = await readBody(req, req.method === 'PUT' ? 2 * 1024 * 1024 : MAX_JSON_BYTES);
        } catch (err) {
            return sendError(res, err);
        }
        record.bodyBytes = raw.length;
        let body;
        if (raw.length && /json/.test(req.headers['content-type'] ?? '')) {
            try {
                body = JSON.parse(raw.toString('utf8'));
                record.body = redact(body);
            } catch {
                return sendError(res, new HttpError(400, 'bad_json', '请求体不是有效的 JSON'));
            }
        }
        if (req.method === 'PUT') record.sha256 = sha256Hex(raw);

        const rule = rules.find((r) => (!r.method || r.method === req.method) && r.re.test(url.pathname) && r.times !== 0);
        if (rule) {
            if (rule.times > 0) rule.times--;
            rule.hits++;
            record.rule = rule.id;
            if (rule.delayMs) await new Promise((r) => setTimeout(r, rule.delayMs));
            if (rule.drop) {
                record.status = 'dropped';
                return req.socket.destroy();
            }
            if (rule.status) {
                if (rule.body !== undefined) return send(res, rule.status, rule.body);
                return sendError(res, new HttpError(rule.status, rule.error?.code ?? 'injected', rule.error?.message ?? '模拟的服务错误', rule.error?.extra));
            }
        }

        try {
            if (!url.pathname.startsWith('/api/') || url.pathname.endsWith('/')) fail(404, 'not_found', '接口不存在');
            for (const name of url.searchParams.keys()) {
                if (CREDENTIAL_QUERY_NAMES.has(name.toLowerCase())) fail(400, 'bad_request', '查询参数不能携带凭据');
            }
            if (url.searchParams.has('limit')) {
                const limit = Number(url.searchParams.get('limit'));
                if (!Number.isInteger(limit) || limit < 1 || limit > 100) fail(400, 'bad_request', 'limit 须为 1–100');
            }
            let matched;
            let params;
            let pathKnown = false;
            for (const r of table) {
                const m = r.re.exec(url.pathname);
                if (!m) continue;
                pathKnown = true;
                if (r.method !== req.method) continue;
                matched = r;
                params = Object.fromEntries(r.names.map((n, i) => [n, decodeURIComponent(m[i + 1])]));
                break;
            }
            if (!matched) fail(404, 'not_found', pathKnown ? '不支持的请求方法' : '接口不存在');
            const ctx = { req, query: url.searchParams, body, raw, params };
            if (!matched.open) Object.assign(ctx, school.authenticate(req));
            const out = await matched.handler(ctx);
            if (out === undefined) {
                res.writeHead(204, { 'Cache-Control': 'no-store' });
                return res.end();
            }
            if (out.pdf) {
                res.writeHead(200, { 'Content-Type': 'application/pdf', 'Content-Length': out.pdf.length, 'Cache-Control': 'no-store' });
                return res.end(out.pdf);
            }
            if (out.bytes) {
                res.writeHead(200, { 'Content-Type': out.contentType, 'Content-Length': out.bytes.length, 'Cache-Control': 'no-store' });
                return res.end(out.bytes);
            }
            if (out.status && out.json) return send(res, out.status, out.json);
            return send(res, 200, out);
        } catch (err) {
            if (err instanceof HttpError) return sendError(res, err);
            log(`mock: ${err.stack}`);
            return sendError(res, new HttpError(400, 'bad_request', '请求无效'));
        }
    }

    const api = createHttpsServer({ cert: readFileSync(cert), key: readFileSync(key) }, (req, res) => {
        handle(req, res).catch((err) => {
            log(`mock: ${err.stack}`);
            if (!res.headersSent) sendError(res, new HttpError(400, 'bad_request', '请求无效'));
        });
    });
    api.on('connection', (s) => {
        sockets.add(s);
        s.on('close', () => sockets.delete(s));
    });
    api.on('tlsClientError', () => {});
    const listen = (server, p) =>
        new Promise((resolve, reject) => {
            server.once('error', reject);
            server.listen(p, host, () => {
                server.off('error', reject);
                resolve(server.address().port);
            });
        });
    const apiPort = await listen(api, port);
    let up = true;
    const down = async () => {
        if (!up) return;
        up = false;
        await new Promise((resolve) => {
            api.close(() => resolve());
            for (const s of sockets) s.destroy();
        });
    };
    const bringUp = async () => {
        if (up) return;
        await listen(api, apiPort);
        up = true;
    };
    const reset = async () => {
        school = new School(loadFixtures());
        table = compile(routes(school));
        rules = [];
        records = [];
        await bringUp();
    };
    const addRule = (r) => {
        if (typeof r?.path !== 'string') throw new HttpError(400, 'bad_request', 'path is required');
        const rule = {
            id: ruleId++,
            method: r.method?.toUpperCase(),
            path: r.path,
            re: globToRegExp(r.path),
            delayMs: Number(r.delayMs) || 0,
            status: r.status,
            error: r.error,
            body: r.body,
            drop: Boolean(r.drop),
            times: Number.isInteger(r.times) ? r.times : -1,
            hits: 0,
        };
        rules.push(rule);
        return rule.id;
    };
    const uploads = () =>
        [...school.uploads.values()].map((u) => ({
            uploadId: u.uploadId,
            homeworkId: u.homeworkId,
            studentId: u.studentId,
            state: u.state,
            completedDigests: u.completedDigests,
            pages: u.pages.map(({ chunks, ...p }) => ({ ...p, receivedChunks: [...chunks.keys()].sort((a, b) => a - b) })),
        }));

    const control = createHttpServer(async (req, res) => {
        const url = new URL(req.url, 'http://control.invalid');
        try {
            const raw = await readBody(req, MAX_JSON_BYTES);
            const body = raw.length ? JSON.parse(raw.toString('utf8')) : undefined;
            const route = `${req.method} ${url.pathname}`;
            switch (route) {
                case 'GET /requests':
                    return send(res, 200, records);
                case 'DELETE /requests':
                    records = [];
                    return send(res, 200, { ok: true });
                case 'POST /rules':
                    return send(res, 200, { id: addRule(body) });
                case 'GET /rules':
                    return send(res, 200, rules.map(({ re, ...r }) => r));
                case 'DELETE /rules':
                    rules = [];
                    return send(res, 200, { ok: true });
                case 'POST /down':
                    await down();
                    return send(res, 200, { up });
                case 'POST /up':
                    await bringUp();
                    return send(res, 200, { up });
                case 'GET /uploads':
                    return send(res, 200, uploads());
                case 'GET /state':
                    return send(res, 200, school.f);
                case 'POST /reset':
                    await reset();
                    return send(res, 200, { ok: true });
                case 'GET /health':
                    return send(res, 200, { up, port: apiPort });
                default:
                    return send(res, 404, { error: 'unknown control call' });
            }
        } catch (err) {
            return send(res, 400, { error: String(err.message ?? err) });
        }
    });
    const ctlPort = await listen(control, controlPort);

    return {
        port: apiPort,
        controlPort: ctlPort,
        controlUrl: `http://127.0.0.1:${ctlPort}`,
        fixtures: initial,
        async close() {
            await down();
            await new Promise((resolve) => control.close(() => resolve()));
        },
    };
}

function parseArgs(argv) {
    const opts = {};
    for (let i = 0; i < argv.length; i += 2) {
        const name = argv[i];
        const value = argv[i + 1];
        if (value === undefined) throw new Error(`missing value for ${name}`);
        if (name === '--cert') opts.cert = value;
        else if (name === '--key') opts.key = value;
        else if (name === '--fixtures') opts.fixtures = value;
        else if (name === '--port') opts.port = Number(value);
        else if (name === '--control-port') opts.controlPort = Number(value);
        else throw new Error(`unknown option ${name}`);
    }
    if (!opts.cert || !opts.key) throw new Error('usage: server.mjs --cert CERT --key KEY [--fixtures FILE] [--port N] [--control-port N]');
    return opts;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
    try {
        const mock = await startMock({ ...parseArgs(process.argv.slice(2)), log: (line) => console.error(line) });
        process.stdout.write(JSON.stringify({ port: mock.port, controlPort: mock.controlPort }) + '\n');
        const stop = () => mock.close().then(() => process.exit(0));
        process.on('SIGTERM', stop);
        process.on('SIGINT', stop);
    } catch (err) {
        console.error(`server.mjs: ${err.message}`);
        process.exit(2);
    }
}
