// Saving a class roster through the real save panel: the file on disk is the expected CSV byte for
// byte, a second save to the same path is refused and leaves the first file as it was, and a new
// location can be chosen from the refusal. On the way: Teaching, each Operations panel and the
// disabled print, export and share items as screenshots.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { KEYRING_MODE, OUT, missingDependency, signedInSuite } from './harness.mjs';

const skip =
    KEYRING_MODE === 'unlocked' ? (missingDependency() ?? false) : 'needs an unlocked private keyring (with_keyring.sh unlocked)';
const TIMEOUT = { timeout: 180_000 };
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// What the app must write for a class: BOM, header, one CRLF row per student, RFC 4180 quoting,
// and a leading quote mark on a cell that would start a formula.
function expectedRoster(students) {
    const cell = (text) => {
        let v = /^[=+\-@]/.test(text) ? `'${text}` : text;
        if (/[",\r\n]/.test(v)) v = `"${v.replace(/"/g, '""')}"`;
        return v;
    };
    const gender = { female: '女', male: '男' };
    const lines = [['学号', '姓名', '性别'], ...students.map((s) => [s.studentNo, s.name, gender[s.gender] ?? s.gender ?? ''])];
    const text = lines.map((l) => l.map(cell).join(',') + '\r\n').join('');
    return Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(text, 'utf8')]);
}

describe('roster save', { skip }, () => {
    const suite = signedInSuite();

    test('Teaching and every Operations panel render without errors', TIMEOUT, async () => {
        await suite.app.nav('teaching');
        await suite.app.clickText('三年级2班', { selector: '.rp-hairline-item' });
        await suite.app.waitForText('第五单元 口算练习');
        await suite.app.waitUntil('return !document.querySelector(\'[data-screen="teaching"] .rp-skeleton\')', { what: 'Teaching loaded' });
        await suite.app.screenshot('teaching');
        await suite.app.assertClean('on Teaching');
        await suite.app.nav('operations');
        for (const [panel, tab] of [
            ['org', '组织与班级'],
            ['students', '学生'],
            ['teachers', '教师'],
            ['agents', '智能体与设备'],
            ['governance', '治理'],
        ]) {
            await suite.app.clickText(tab, { selector: '[role="tab"]' });
            await suite.app.waitFor(`[data-panel="${panel}"]`);
            await suite.app.waitUntil(`return !document.querySelector('[data-panel="${panel}"] .rp-skeleton')`, { what: `${panel} loaded` });
            await suite.app.screenshot(`operations-${panel}`);
            await suite.app.assertClean(`on the ${panel} panel`);
        }
    });

    test('the roster CSV is saved byte for byte; a second save to the same path is refused', TIMEOUT, async () => {
        await suite.app.nav('operations');
        await suite.app.clickText('学生', { selector: '[role="tab"]' });
        await suite.app.waitFor('[data-panel="students"] select[name="class"]');
        await suite.app.click('select[name="class"] option[value="c-3-2"]');
        await suite.app.waitForText('吴明哲');

        // Print, export and share sit beside the save, disabled, and say why.
        const actions = await suite.app.execute(
            'return [...document.querySelectorAll(\'[data-panel="students"] [data-action]\')].map((b) => [b.dataset.action, b.disabled, b.textContent.trim()]);',
        );
        assert.deepEqual(
            actions.map(([a, disabled]) => [a, disabled]),
            [
                ['print', true],
                ['export', true],
                ['share', true],
            ],
        );
        assert.match(actions[0][2], /^打印：本平台暂未启用/);
        await suite.app.screenshot('platform-actions-disabled');

        const target = join(OUT, `roster-${process.pid}.csv`);
        rmSync(target, { force: true });
        suite.env.queuePanel(target);
        await suite.app.clickText('保存名单 CSV');
        await suite.app.waitForText(`已保存 roster-${process.pid}.csv`);
        const expected = expectedRoster(suite.env.fixtures.students.filter((s) => s.classId === 'c-3-2'));
        const saved = readFileSync(target);
        assert.ok(saved.equals(expected), `the saved roster:\n${saved.toString('utf8')}\nexpected:\n${expected.toString('utf8')}`);
        // "已保存" shows only when the receipt's length and sha256 equal the page's own.
        assert.equal(sha256(saved), sha256(expected));
        assert.ok(saved.toString('utf8').includes("'=张三"), 'a name starting with = is guarded');

        suite.env.queuePanel(target);
        await suite.app.clickText('保存名单 CSV');
        await suite.app.waitForText('目标已存在；请选择新文件名，应用不会覆盖已有文件');
        assert.ok(readFileSync(target).equals(saved), 'the first file is unchanged');

        const second = join(OUT, `roster-${process.pid}-2.csv`);
        rmSync(second, { force: true });
        suite.env.queuePanel(second);
        await suite.app.clickText('重新选择位置');
        await suite.app.waitForText(`已保存 roster-${process.pid}-2.csv`);
        assert.ok(existsSync(second) && readFileSync(second).equals(expected));
        await suite.app.assertClean('after the saves');
    });
});
