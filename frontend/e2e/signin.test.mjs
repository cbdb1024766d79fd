// Sign-in, restore and sign-out in the real window with an unlocked private keyring; the screens
// of the signed-in app checked by axe-core and saved as screenshots on the way.
import assert from 'node:assert/strict';
import { after, afterEach, before, describe, test } from 'node:test';
import { KEYRING_MODE, keyringItem, startEnvironment } from './harness.mjs';

const skip = KEYRING_MODE === 'unlocked' ? false : 'needs an unlocked private keyring (with_keyring.sh unlocked)';
const TIMEOUT = { timeout: 180_000 };

// The requests the app made, as "METHOD /path", each with whether it carried a bearer token.
const calls = (records) => records.map((r) => ({ call: `${r.method} ${r.path}`, bearer: /^Bearer \S+$/.test(r.headers.authorization ?? '') }));
const indexOf = (list, call, from = 0) => list.findIndex((c, i) => i >= from && c.call === call);

// Restores without ever showing the sign-in form: polls from the first page until Overview.
async function restoresWithoutSignInForm(app) {
    for (const end = Date.now() + 30_000; Date.now() < end; ) {
        const seen = await app.execute(
            'return { form: !!document.querySelector(\'[data-screen="auth"] input[name="account"]\'), overview: !!document.querySelector(\'[data-screen="overview"]:not(nav [data-screen])\') };',
        );
        assert.equal(seen.form, false, 'the sign-in form appeared during restore');
        if (seen.overview) return;
        await new Promise((r) => setTimeout(r, 50));
    }
    assert.fail('restore did not reach Overview');
}

describe('sign-in', { skip }, () => {
    let env;
    before(async () => {
        env = await startEnvironment();
    });
    afterEach(async () => {
        await env?.quitAll();
    });
    after(async () => {
        await env?.close();
    });

    test('an empty keyring shows the sign-in screen; password sign-in with consent reaches Overview', TIMEOUT, async () => {
        assert.equal(await keyringItem(), null);
        const app = await env.launch();
        await app.waitFor('[data-screen="auth"] input[name="account"]');
        await app.screenshot('auth');
        await app.assertAccessible('the sign-in screen');
        await app.assertClean('on the sign-in screen');

        // The terms open in the desktop's browser (recorded here), never inside the window.
        await app.waitFor('[data-screen="auth"] a[href$="/legal/terms"]');
        await app.click('[data-screen="auth"] a[href$="/legal/terms"]');
        await app.waitUntil('return true');
        for (let i = 0; i < 50 && !env.launchedAddresses().includes(env.fixtures.legal.terms.url); i++) {
            await new Promise((r) => setTimeout(r, 100));
        }
        assert.ok(env.launchedAddresses().includes(env.fixtures.legal.terms.url), `opened: ${env.launchedAddresses()}`);
        assert.equal(await app.currentScreen(), 'auth');

        await env.mock.clearRequests();
        await app.signIn('admin');
        await app.waitForOverviewData();
        const seen = calls(await env.mock.requests());
        const signIn = indexOf(seen, 'POST /api/auth/password');
        assert.ok(signIn >= 0, `the sign-in call; saw ${JSON.stringify(seen)}`);
        assert.equal(seen[signIn].bearer, false, 'sign-in carries no token');
        // The sign-in answer holds the identity, so /api/me comes with the next restore.
        const overview = indexOf(seen, 'GET /api/overview', signIn);
        assert.ok(overview > signIn, `/api/overview after sign-in; saw ${JSON.stringify(seen)}`);
        assert.equal(seen[overview].bearer, true);
        const consent = (await env.mock.requests()).find((r) => r.path === '/api/auth/password').body.consent;
        assert.deepEqual(consent, { terms: env.fixtures.legal.terms.version, privacy: env.fixtures.legal.privacy.version });
        assert.notEqual(await keyringItem(), null, 'the sign-in is kept in the keyring');
        await app.screenshot('overview');
        await app.assertAccessible('Overview');
        await app.assertClean('after sign-in');
        await app.quit();
    });

    test('a restart restores the sign-in; the signed-in screens pass axe-core and are saved as screenshots', TIMEOUT, async () => {
        await env.mock.clearRequests();
        const app = await env.launch();
        await restoresWithoutSignInForm(app);
        await app.waitForOverviewData();
        const seen = calls(await env.mock.requests());
        const me = indexOf(seen, 'GET /api/me');
        const overview = indexOf(seen, 'GET /api/overview');
        assert.ok(me >= 0 && overview > me, `/api/me, then /api/overview; saw ${JSON.stringify(seen)}`);
        assert.ok(seen[me].bearer && seen[overview].bearer, 'both with the restored token');

        // The signed-in shell: five nav items in their order, the current one marked.
        const nav = await app.execute(
            'return [...document.querySelectorAll("nav [data-screen]")].map((b) => [b.dataset.screen, b.textContent.trim(), b.getAttribute("aria-current")]);',
        );
        const labels = { overview: '概览', teaching: '教学', operations: '校务', messages: '消息', account: '账户' };
        assert.deepEqual(nav.map(([screen]) => screen), Object.keys(labels));
        for (const [screen, text, current] of nav) {
            assert.ok(text.startsWith(labels[screen]), `${screen} reads ${text}`);
            assert.equal(current, screen === 'overview' ? 'page' : null);
        }
        await app.nav('teaching');
        assert.equal(await app.currentScreen(), 'teaching');

        await app.nav('messages');
        await app.waitForText(env.fixtures.messages[0].subject);
        await app.screenshot('messages');
        await app.assertAccessible('Messages');

        await app.nav('account');
        await app.waitFor('select[name="locale"]');
        await app.screenshot('account');
        await app.assertAccessible('Account');

        await app.click('input[name="theme"][value="dark"]');
        await app.waitUntil('return document.documentElement.dataset.theme === "dark"', { what: 'the dark theme' });
        await app.nav('overview');
        await app.waitForOverviewData();
        await app.screenshot('overview-dark');
        await app.nav('account');
        await app.click('input[name="theme"][value="light"]');
        await app.waitUntil('return document.documentElement.dataset.theme !== "dark"', { what: 'the light theme' });

        await app.click('select[name="locale"] option[value="en"]');
        await app.waitForText('Overview');
        await app.nav('overview');
        await app.waitForOverviewData();
        await app.screenshot('overview-en');
        await app.assertClean('in English');
        await app.nav('account');
        await app.click('select[name="locale"] option[value="zh"]');
        await app.nav('overview');
        await app.waitForOverviewData();

        await app.setWindowSize(800, 600);
        await app.screenshot('overview-800');
        await app.assertClean('after the screens');
        await app.quit();
    });

    test('sign-out tells the service, leaves no keyring item, and the next start shows the sign-in screen', TIMEOUT, async () => {
        let app = await env.launch();
        await app.waitForOverviewData();
        await env.mock.clearRequests();
        await app.nav('account');
        await app.clickText('退出登录');
        await app.waitFor('[data-screen="auth"] input[name="account"]');
        const logout = (await env.mock.requests()).find((r) => r.path === '/api/auth/logout');
        assert.ok(logout, 'the service is told');
        assert.match(logout.headers.authorization ?? '', /^Bearer \S+$/);
        for (let i = 0; i < 20 && (await keyringItem()) !== null; i++) await new Promise((r) => setTimeout(r, 100));
        assert.equal(await keyringItem(), null, 'no sign-in is left in the keyring');
        await app.assertClean('after sign-out');
        await app.quit();

        app = await env.launch();
        await app.waitFor('[data-screen="auth"] input[name="account"]');
        assert.equal(await app.currentScreen(), 'auth');
        await app.quit();
    });

    test('a 401 on /api/me at restore deletes the item and says the sign-in expired', TIMEOUT, async () => {
        let app = await env.launch();
        await app.signIn('admin');
        await app.waitForOverviewData();
        assert.notEqual(await keyringItem(), null);
        await app.quit();

        await env.mock.rule({ method: 'GET', path: '/api/me', status: 401, error: { code: 'unauthorized', message: '登录已过期' }, times: 1 });
        app = await env.launch();
        await app.waitForText('登录已过期，请重新登录');
        assert.equal(await app.currentScreen(), 'auth');
        for (let i = 0; i < 20 && (await keyringItem()) !== null; i++) await new Promise((r) => setTimeout(r, 100));
        assert.equal(await keyringItem(), null, 'the expired sign-in is deleted');
        await app.assertClean('after the expiry');
        await app.quit();
        await env.mock.clearRules();
    });

    test('the service down at restore keeps the item and offers a retry', TIMEOUT, async () => {
        let app = await env.launch();
        await app.signIn('admin');
        await app.waitForOverviewData();
        const item = await keyringItem();
        assert.notEqual(item, null);
        await app.quit();

        await env.mock.down();
        try {
            app = await env.launch();
            await app.waitForText('无法连接服务器，已保留本机登录状态', { timeout: 40_000 });
            await app.screenshot('auth-offline');
            assert.equal(await keyringItem(), item, 'a network fault never deletes the sign-in');
        } finally {
            await env.mock.up();
        }
        await app.clickText('重试');
        await app.waitForOverviewData();
        await app.assertClean('after the retry');
        await app.quit();
    });
});
