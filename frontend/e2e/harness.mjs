// The end-to-end harness: the real window of quillora-school-dev under a private Xvfb, driven
// through WebKitWebDriver, against the development service on loopback HTTPS with a test CA.
// Scenario files run under tests/vault/with_keyring.sh (a private D-Bus session and keyring):
//
//   import { startEnvironment } from './harness.mjs';
//   const env = await startEnvironment();          // Xvfb, test CA, mock service, web proxy
//   const app = await env.launch();                // the program, through a WebDriver session
//   await app.signIn('admin', 'quillora-dev');
//   await app.nav('messages');
//   await app.screenshot('messages');
//   await app.assertClean();                       // no recorded error, no ⟦key⟧ marker
//   await app.quit();
//   await env.close();                             // also fails if WebKit's own traffic named the API host
//
// QUILLORA_DEV_APP names the program, QUILLORA_E2E_ARTIFACTS the folder for screenshots (screens/)
// and scratch files (out/), QUILLORA_API_HOST the API host (api.quillora.school by default).
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { appendFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { startMock } from '../mock/server.mjs';
import { Session, sleep, startDriver } from './webdriver.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const frontend = resolve(here, '..');
export const API_HOST = process.env.QUILLORA_API_HOST || 'api.quillora.school';
export const DEV_APP = process.env.QUILLORA_DEV_APP || resolve(frontend, '../build/e2e/tests/frontend/quillora-school-dev');
export const ARTIFACTS = process.env.QUILLORA_E2E_ARTIFACTS || join(tmpdir(), 'quillora-e2e-artifacts');
export const SCREENS = join(ARTIFACTS, 'screens');
export const OUT = join(ARTIFACTS, 'out');
export const KEYRING_MODE = process.env.QUILLORA_PRIVATE_KEYRING; // "unlocked" or "nodaemon", set by with_keyring.sh
export const FIXTURE_ACCOUNTS = { admin: 'quillora-dev', teacher: 'quillora-dev' };

const verbose = Boolean(process.env.QUILLORA_E2E_VERBOSE);
const log = (line) => {
    if (verbose) process.stderr.write(String(line).endsWith('\n') ? String(line) : `${line}\n`);
};

// Why a scenario cannot run on this machine, or undefined when it can.
export function missingDependency() {
    if (!existsSync(DEV_APP)) return `no program at ${DEV_APP}`;
    for (const tool of ['Xvfb', 'WebKitWebDriver', 'openssl']) {
        const found = (process.env.PATH ?? '').split(':').some((d) => d && existsSync(join(d, tool)));
        if (!found) return `${tool} is not installed`;
    }
    if (!KEYRING_MODE) return 'not under tests/vault/with_keyring.sh';
    return undefined;
}

function run(cmd, args, opts = {}) {
    return new Promise((resolveRun) => {
        execFile(cmd, args, { timeout: 20000, ...opts }, (err, stdout, stderr) =>
            resolveRun({ code: err ? (typeof err.code === 'number' ? err.code : 1) : 0, stdout, stderr }),
        );
    });
}

// The sign-in item the vault keeps, or null when there is none.
export async function keyringItem(account = 'prod|admin') {
    const r = await run('secret-tool', ['lookup', 'service', 'com.ombrel.quillora.school', 'account', account]);
    return r.code === 0 && r.stdout.length > 0 ? r.stdout : null;
}

// Removes the sign-in item, so that a scenario file starts signed out whatever ran before it.
export async function clearKeyringItem(account = 'prod|admin') {
    if (KEYRING_MODE === 'unlocked') await run('secret-tool', ['clear', 'service', 'com.ombrel.quillora.school', 'account', account]);
}

async function startXvfb() {
    const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
        stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    const display = await new Promise((resolveDisplay, reject) => {
        let text = '';
        const timer = setTimeout(() => reject(new Error('Xvfb did not start')), 15000);
        child.stdio[3].on('data', (d) => {
            text += d;
            if (text.includes('\n')) {
                clearTimeout(timer);
                resolveDisplay(`:${text.trim()}`);
            }
        });
        child.once('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
    });
    return { child, display };
}

// Accepts connections on loopback, notes each request line and closes without an answer.
async function startRecordingProxy() {
    const lines = [];
    const server = createServer((socket) => {
        socket.once('data', (d) => {
            lines.push(d.toString('latin1').split('\r\n')[0]);
            socket.destroy();
        });
        socket.on('error', () => {});
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    return { port: server.address().port, lines, close: () => new Promise((r) => server.close(() => r())) };
}

async function stopChild(child, signal = 'SIGTERM') {
    if (!child || child.exitCode !== null || child.signalCode !== null) return;
    const gone = new Promise((r) => child.once('exit', r));
    child.kill(signal);
    await Promise.race([gone, sleep(5000)]);
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
}

function alive(pid) {
    try {
        process.kill(pid, 0);
        return true;
    } catch {
        return false;
    }
}

// A control client for the mock service (its plain-HTTP control port).
export class MockControl {
    constructor(url) {
        this.url = url;
    }
    async call(method, path, body) {
        const r = await fetch(this.url + path, {
            method,
            headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
            body: body === undefined ? undefined : JSON.stringify(body),
        });
        const json = await r.json();
        if (!r.ok) throw new Error(`mock control ${method} ${path}: ${JSON.stringify(json)}`);
        return json;
    }
    requests() {
        return this.call('GET', '/requests');
    }
    clearRequests() {
        return this.call('DELETE', '/requests');
    }
    rule(rule) {
        return this.call('POST', '/rules', rule);
    }
    clearRules() {
        return this.call('DELETE', '/rules');
    }
    down() {
        return this.call('POST', '/down');
    }
    up() {
        return this.call('POST', '/up');
    }
    reset() {
        return this.call('POST', '/reset');
    }
    uploads() {
        return this.call('GET', '/uploads');
    }
    state() {
        return this.call('GET', '/state');
    }
}

export async function startEnvironment() {
    await clearKeyringItem();
    const work = mkdtempSync(join(tmpdir(), 'quillora-e2e-'));
    mkdirSync(SCREENS, { recursive: true });
    mkdirSync(OUT, { recursive: true });
    const ca = join(work, 'ca');
    const made = await run('sh', [join(frontend, 'mock/test-ca.sh'), ca, API_HOST]);
    if (made.code !== 0) throw new Error(`test-ca.sh failed: ${made.stderr}`);
    const mockService = await startMock({ cert: join(ca, 'server.pem'), key: join(ca, 'server.key'), log });
    const mock = new MockControl(mockService.controlUrl);
    const proxy = await startRecordingProxy();
    const xvfb = await startXvfb();
    const launched = join(work, 'launched.txt');
    const panels = join(work, 'panels.txt');
    writeFileSync(panels, '');
    const apps = new Set();
    let count = 0;

    const baseEnv = () => {
        const e = {
            ...process.env,
            DISPLAY: xvfb.display,
            GDK_BACKEND: 'x11',
            WEBKIT_DISABLE_DMABUF_RENDERER: '1',
            GTK_USE_PORTAL: '0',
            NO_AT_BRIDGE: '1',
            QUILLORA_TEST_API_PORT: String(mockService.port),
            QUILLORA_TEST_CA_FILE: join(ca, 'ca.pem'),
            QUILLORA_TEST_WEB_PROXY: `http://127.0.0.1:${proxy.port}`,
            QUILLORA_TEST_LAUNCHED: launched,
            QUILLORA_TEST_PANELS: panels,
        };
        delete e.WAYLAND_DISPLAY;
        return e;
    };

    const env = {
        work,
        mock,
        mockPort: mockService.port,
        fixtures: mockService.fixtures,
        caFile: join(ca, 'ca.pem'),
        proxyLines: proxy.lines,
        display: xvfb.display,
        // Queues one answer for the next file panel: a path (save), a list of paths (open) or null.
        queuePanel(answer) {
            appendFileSync(panels, JSON.stringify(answer) + '\n');
        },
        launchedAddresses() {
            return existsSync(launched) ? readFileSync(launched, 'utf8').split('\n').filter(Boolean) : [];
        },
        async launch({ extraEnv = {} } = {}) {
            const pidFile = join(work, `app-${++count}.pid`);
            const e = { ...baseEnv(), QUILLORA_TEST_PID_FILE: pidFile, ...extraEnv };
            const driver = await startDriver({ env: e, log });
            let session;
            try {
                session = await Session.create(driver.base, { binary: DEV_APP, args: ['--automation'] });
            } catch (err) {
                await stopChild(driver.child);
                throw err;
            }
            const app = new App(env, session, driver, pidFile);
            apps.add(app);
            app.onQuit = () => apps.delete(app);
            await session.waitForReady();
            return app;
        },
        // Ends every program still running (a failed test leaves its program behind).
        async quitAll() {
            for (const app of [...apps]) await app.quit();
        },
        async close() {
            for (const app of [...apps]) await app.quit();
            await mockService.close();
            await proxy.close();
            await stopChild(xvfb.child);
            rmSync(work, { recursive: true, force: true });
            await clearKeyringItem();
            const leaks = proxy.lines.filter((l) => l.toLowerCase().includes(API_HOST));
            assert.deepEqual(leaks, [], "WebKit's own network stack must never reach the API host");
        },
    };
    return env;
}

// For a describe block whose tests share one program: before them, the environment starts and the
// administrator signs in with Overview loaded, then `ready(app, env)` runs if given; after them,
// the program quits and the environment closes. The returned object's `env` and `app` are set as
// soon as each exists, so the closing step ends whatever was started.
export function signedInSuite(ready) {
    const suite = { env: undefined, app: undefined };
    before(async () => {
        suite.env = await startEnvironment();
        suite.app = await suite.env.launch();
        await suite.app.signIn('admin');
        await suite.app.waitForOverviewData();
        await ready?.(suite.app, suite.env);
    });
    after(async () => {
        await suite.app?.quit();
        await suite.env?.close();
    });
    return suite;
}

export class App {
    constructor(env, session, driver, pidFile) {
        this.env = env;
        this.session = session;
        this.driver = driver;
        this.pidFile = pidFile;
    }

    get pid() {
        return Number(readFileSync(this.pidFile, 'utf8').trim());
    }

    // DELETE session answers "no such window" here, so the program ends by its pid, then the driver.
    async quit() {
        if (this.closed) return;
        this.closed = true;
        let pid;
        try {
            pid = this.pid;
        } catch {
            pid = undefined;
        }
        if (Number.isInteger(pid) && pid > 1 && alive(pid)) {
            process.kill(pid, 'SIGTERM');
            for (let i = 0; i < 100 && alive(pid); i++) await sleep(50);
            if (alive(pid)) process.kill(pid, 'SIGKILL');
        }
        await stopChild(this.driver.child);
        this.onQuit?.();
    }

    execute(script, args) {
        return this.session.execute(script, args);
    }

    // Polls `check` (a function body run in the page) until it returns a truthy value.
    async waitUntil(script, { timeout = 15000, args = [], what = script } = {}) {
        const end = Date.now() + timeout;
        let last;
        for (;;) {
            try {
                last = await this.session.execute(script, args);
                if (last) return last;
            } catch (err) {
                last = err;
            }
            if (Date.now() > end) {
                const body = await this.bodyText().catch(() => '(no page)');
                throw new Error(`timed out waiting for ${what}; last: ${last}; page text: ${body.slice(0, 600)}`);
            }
            await sleep(100);
        }
    }

    bodyText() {
        return this.session.execute('return document.body ? document.body.innerText : ""');
    }

    waitFor(selector, opts) {
        return this.waitUntil('return document.querySelector(arguments[0]) !== null', {
            ...opts,
            args: [selector],
            what: selector,
        });
    }

    waitForGone(selector, opts) {
        return this.waitUntil('return document.querySelector(arguments[0]) === null', {
            ...opts,
            args: [selector],
            what: `no ${selector}`,
        });
    }

    waitForText(text, opts) {
        return this.waitUntil('return document.body && document.body.innerText.includes(arguments[0])', {
            ...opts,
            args: [text],
            what: `text "${text}"`,
        });
    }

    waitForScreen(name, opts) {
        return this.waitFor(`[data-screen="${name}"]:not(nav [data-screen])`, opts);
    }

    // The screen whose root is shown: "auth", "overview", ... or null.
    currentScreen() {
        return this.execute(
            'const e = [...document.querySelectorAll("[data-screen]")].find((x) => !x.closest("nav")); return e ? e.dataset.screen : null;',
        );
    }

    async find(selector) {
        return this.session.find(selector);
    }

    // The visible element with exactly this text (trimmed), by default a button.
    async byText(text, { selector = 'button, a, [role="button"], [role="tab"], label', timeout = 10000 } = {}) {
        const ref = await this.waitUntil(
            `const want = arguments[0];
             const all = [...document.querySelectorAll(arguments[1])].filter((e) => e.getClientRects().length > 0);
             return all.find((e) => e.textContent.trim() === want) || all.find((e) => e.textContent.trim().includes(want)) || null;`,
            { args: [text, selector], timeout, what: `"${text}" (${selector})` },
        );
        return this.session.element(ref);
    }

    async clickText(text, opts) {
        const el = await this.byText(text, opts);
        await el.click();
    }

    async click(selector) {
        await this.waitFor(selector);
        const el = await this.session.find(selector);
        try {
            await el.click();
        } catch (err) {
            // A styled checkbox or switch hides its input; a user clicks its label.
            if (err.error !== 'element not interactable' && err.error !== 'element click intercepted') throw err;
            const label = await this.execute(
                'const e = document.querySelector(arguments[0]); return e.closest("label") || (e.id && document.querySelector(`label[for="${e.id}"]`)) || null;',
                [selector],
            );
            if (!label) throw err;
            await this.session.element(label).click();
        }
    }

    async type(selector, text, { clear = true } = {}) {
        await this.waitFor(selector);
        const el = await this.session.find(selector);
        if (clear) await el.clear();
        await el.type(text);
    }

    async nav(screen) {
        await this.click(`nav [data-screen="${screen}"]`);
        await this.waitForScreen(screen);
        await this.waitFor(`nav [data-screen="${screen}"][aria-current="page"]`);
    }

    // Password sign-in with consent on the AuthScreen.
    async signIn(account = 'admin', password = FIXTURE_ACCOUNTS[account]) {
        await this.waitFor('[data-screen="auth"] input[name="account"]');
        await this.type('input[name="account"]', account);
        await this.type('input[name="password"]', password);
        if (!(await this.execute('return document.querySelector(\'input[name="consent"]\').checked'))) {
            await this.click('input[name="consent"]');
        }
        await this.execute('return true'); // let React settle the state
        const submit = await this.execute(
            'const f = document.querySelector(\'input[name="password"]\').form; const b = f && (f.querySelector(\'button[type="submit"]\') || f.querySelector("button:not([type])")); return b || null;',
        );
        if (submit) await this.session.element(submit).click();
        else await this.clickText('登录');
    }

    // Waits for Overview with its figures painted: the screen is shown and no skeleton is left.
    async waitForOverviewData(opts) {
        await this.waitForScreen('overview', opts);
        await this.waitUntil(
            'const s = document.querySelector(\'[data-screen="overview"]:not(nav [data-screen])\'); return s && !s.querySelector(".rp-skeleton, [aria-busy=\\"true\\"]") && s.innerText.includes(String(arguments[0]));',
            { ...opts, args: [this.env.fixtures.students.length], what: 'Overview with its figures' },
        );
    }

    // Saves a PNG of the window's page into the artefacts folder.
    async screenshot(name) {
        await this.session.waitForReady();
        // WebKit takes the picture at the next presentation update, which an idle page never has
        // here: a few frames of an invisible change give it one.
        await this.execute(`let n = 0;
            const tick = () => {
                document.documentElement.style.opacity = n % 2 ? '0.999' : '';
                if (++n < 40) requestAnimationFrame(tick);
                else document.documentElement.style.opacity = '';
            };
            requestAnimationFrame(tick);
            return true;`);
        const png = await this.session.screenshot();
        const file = join(SCREENS, `${name}.png`);
        writeFileSync(file, png);
        return file;
    }

    // The errors the page recorded and any ⟦key⟧ marker of a missing text.
    async problems() {
        return this.execute(`return {
            errors: window.__QUILLORA_TEST_ERRORS__ ? window.__QUILLORA_TEST_ERRORS__.slice() : ['no error recorder in the page'],
            markers: (document.documentElement.outerHTML.match(/⟦[^⟧]*⟧/g) || []),
        };`);
    }

    async assertClean(where = '') {
        const p = await this.problems();
        assert.deepEqual(p.errors, [], `page errors ${where}`);
        assert.deepEqual(p.markers, [], `missing catalog keys ${where}`);
    }

    // axe-core in the real window; answers the critical and serious violations.
    async axe() {
        const source = readFileSync(join(frontend, 'node_modules/axe-core/axe.min.js'), 'utf8');
        await this.execute(`if (!window.axe) { ${source}\n } return typeof window.axe;`);
        const result = await this.session.executeAsync(`const done = arguments[arguments.length - 1];
            window.axe.run(document, { resultTypes: ['violations'] })
              .then((r) => done(JSON.stringify(r.violations)))
              .catch((e) => done(JSON.stringify({ failed: String(e) })));`);
        const violations = JSON.parse(result);
        if (violations.failed) throw new Error(`axe-core failed: ${violations.failed}`);
        return violations
            .filter((v) => v.impact === 'critical' || v.impact === 'serious')
            .map((v) => ({ id: v.id, impact: v.impact, help: v.help, nodes: v.nodes.map((n) => n.target.join(' ')).slice(0, 5) }));
    }

    async assertAccessible(where) {
        assert.deepEqual(await this.axe(), [], `critical or serious accessibility violations on ${where}`);
    }

    async setWindowSize(width, height) {
        await this.session.setWindowRect({ width, height });
        await this.waitUntil('return window.innerWidth <= arguments[0]', { args: [width], what: `a ${width} px wide window` });
    }
}
