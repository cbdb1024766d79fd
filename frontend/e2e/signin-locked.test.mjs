// A keyring nobody answers for (with_keyring.sh nodaemon): the vault says "locked", the sign-in
// screen says so, and "直接登录（本次不保存）" signs in for this run without keeping anything.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { KEYRING_MODE, keyringItem, startEnvironment } from './harness.mjs';

const skip = KEYRING_MODE === 'nodaemon' ? false : 'needs a session bus without a keyring (with_keyring.sh nodaemon)';

describe('sign-in with a locked keyring', { skip }, () => {
    let env;
    before(async () => {
        env = await startEnvironment();
    });
    after(async () => {
        await env?.close();
    });

    test('the locked notice, then signing in without saving', { timeout: 180_000 }, async () => {
        const app = await env.launch();
        await app.waitForText('系统钥匙串已锁定，请解锁后点击"重试"');
        await app.screenshot('auth-keyring-locked');
        await app.assertAccessible('the locked-keyring notice');
        await app.clickText('直接登录（本次不保存）');
        await app.signIn('admin');
        await app.waitForOverviewData();
        await app.waitForText('已登录，但无法在本机记住登录状态');
        assert.equal(await keyringItem(), null);
        const calls = (await env.mock.requests()).map((r) => `${r.method} ${r.path}`);
        assert.ok(calls.includes('POST /api/auth/password'), JSON.stringify(calls));
        await app.assertClean('signed in without saving');
        await app.quit();
    });
});
