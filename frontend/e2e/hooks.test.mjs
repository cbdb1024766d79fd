// The test-hook program refuses a half or malformed hook before it opens anything.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { test } from 'node:test';
import { DEV_APP } from './harness.mjs';

const cases = [
    [{ QUILLORA_TEST_API_PORT: '4443' }, [], /go together/],
    [{ QUILLORA_TEST_CA_FILE: '/etc/hostname' }, [], /go together/],
    [{ QUILLORA_TEST_API_PORT: '70000', QUILLORA_TEST_CA_FILE: '/etc/hostname' }, [], /not a port number/],
    [{ QUILLORA_TEST_API_PORT: '44x', QUILLORA_TEST_CA_FILE: '/etc/hostname' }, [], /not a port number/],
    [{ QUILLORA_TEST_API_PORT: '4443', QUILLORA_TEST_CA_FILE: '/nonexistent/ca.pem' }, [], /cannot read/],
    [{}, ['--automaton'], /unknown argument --automaton/],
];

test('half or malformed hooks are refused with exit status 2', { skip: existsSync(DEV_APP) ? false : `no program at ${DEV_APP}` }, () => {
    for (const [env, args, message] of cases) {
        const r = spawnSync(DEV_APP, args, { env: { PATH: process.env.PATH, HOME: process.env.HOME, ...env }, encoding: 'utf8', timeout: 10000 });
        assert.equal(r.status, 2, `${JSON.stringify(env)} ${args}: ${r.stderr}`);
        assert.match(r.stderr, message);
    }
});
