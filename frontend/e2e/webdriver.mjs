// A small W3C WebDriver client over fetch, for WebKitWebDriver (webkit2gtk-driver) driving
// quillora-school-dev. Only what the end-to-end tests use: a session, elements (CSS or XPath),
// click, type, text, attributes, script, screenshots and the window size.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export class WebDriverError extends Error {
    constructor(status, value) {
        super(`${value?.error ?? status}: ${value?.message ?? ''}`.trim());
        this.error = value?.error;
    }
}

export function freePort() {
    return new Promise((resolve, reject) => {
        const s = createServer();
        s.once('error', reject);
        s.listen(0, '127.0.0.1', () => {
            const { port } = s.address();
            s.close(() => resolve(port));
        });
    });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Starts WebKitWebDriver on a free loopback port with the given environment; the program it
// launches inherits that environment.
export async function startDriver({ executable = 'WebKitWebDriver', env = process.env, log } = {}) {
    const port = await freePort();
    const child = spawn(executable, [`--port=${port}`, '--host=127.0.0.1'], { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
    child.stdout.on('data', (d) => log?.(`driver: ${d}`));
    child.stderr.on('data', (d) => log?.(`driver: ${d}`));
    const base = `http://127.0.0.1:${port}`;
    for (let i = 0; i < 100; i++) {
        if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${child.exitCode}`);
        try {
            const r = await fetch(`${base}/status`);
            if (r.ok) return { base, child };
        } catch {
            // not listening yet
        }
        await sleep(100);
    }
    child.kill('SIGTERM');
    throw new Error('WebKitWebDriver did not start');
}

const trace = process.env.QUILLORA_E2E_VERBOSE ? (line) => process.stderr.write(`webdriver: ${line}\n`) : () => {};

async function call(base, method, path, body) {
    trace(`${method} ${path.replace(/^\/session\/[^/]+/, '')} ${body?.script ? body.script.slice(0, 60).replace(/\s+/g, ' ') : ''}`);
    const r = await fetch(base + path, {
        method,
        headers: body === undefined ? {} : { 'Content-Type': 'application/json; charset=utf-8' },
        body: body === undefined ? undefined : JSON.stringify(body),
        // A command never answered fails the step instead of hanging the run.
        signal: AbortSignal.timeout(90_000),
    });
    const json = await r.json().catch(() => ({}));
    if (!r.ok) throw new WebDriverError(r.status, json.value);
    return json.value;
}

export class Session {
    constructor(base, id) {
        this.base = base;
        this.id = id;
    }

    static async create(base, { binary, args = [] }) {
        const value = await call(base, 'POST', '/session', {
            capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
        });
        return new Session(base, value.sessionId);
    }

    cmd(method, path, body) {
        return call(this.base, method, `/session/${this.id}${path}`, body);
    }

    // Script in the page; a function body with `arguments`, as WebDriver runs it.
    execute(script, args = []) {
        return this.cmd('POST', '/execute/sync', { script, args });
    }

    executeAsync(script, args = []) {
        return this.cmd('POST', '/execute/async', { script, args });
    }

    async find(selector, using = 'css selector') {
        const v = await this.cmd('POST', '/element', { using, value: selector });
        return new Element(this, v[ELEMENT]);
    }

    // An element reference a script answered.
    element(ref) {
        return new Element(this, ref[ELEMENT]);
    }

    async findAll(selector, using = 'css selector') {
        const list = await this.cmd('POST', '/elements', { using, value: selector });
        return list.map((v) => new Element(this, v[ELEMENT]));
    }

    async screenshot() {
        return Buffer.from(await this.cmd('GET', '/screenshot'), 'base64');
    }

    setWindowRect(rect) {
        return this.cmd('POST', '/window/rect', rect);
    }

    getWindowRect() {
        return this.cmd('GET', '/window/rect');
    }

    setTimeouts(t) {
        return this.cmd('POST', '/timeouts', t);
    }

    async waitForReady(timeoutMs = 20000) {
        const end = Date.now() + timeoutMs;
        for (;;) {
            try {
                if ((await this.execute('return document.readyState')) === 'complete') return;
            } catch (err) {
                if (Date.now() > end) throw err;
            }
            if (Date.now() > end) throw new Error('the page did not finish loading');
            await sleep(100);
        }
    }
}

export class Element {
    constructor(session, id) {
        this.session = session;
        this.id = id;
    }

    cmd(method, path, body) {
        return this.session.cmd(method, `/element/${this.id}${path}`, body);
    }

    click() {
        return this.cmd('POST', '/click', {});
    }

    clear() {
        return this.cmd('POST', '/clear', {});
    }

    type(text) {
        return this.cmd('POST', '/value', { text });
    }

    text() {
        return this.cmd('GET', '/text');
    }

    attribute(name) {
        return this.cmd('GET', `/attribute/${encodeURIComponent(name)}`);
    }

    property(name) {
        return this.cmd('GET', `/property/${encodeURIComponent(name)}`);
    }

    enabled() {
        return this.cmd('GET', '/enabled');
    }

    selected() {
        return this.cmd('GET', '/selected');
    }

    displayed() {
        return this.session.execute(
            'const e = arguments[0]; const r = e.getBoundingClientRect(); return r.width > 0 && r.height > 0 && getComputedStyle(e).visibility !== "hidden";',
            [{ [ELEMENT]: this.id }],
        );
    }

    get ref() {
        return { [ELEMENT]: this.id };
    }
}
