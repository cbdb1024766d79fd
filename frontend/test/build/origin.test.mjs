// The build refuses a missing or malformed service origin, by the same rule the CMake option keeps.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { sourceRoot } from './dist.mjs';

const vite = path.join(sourceRoot, 'node_modules/vite/bin/vite.js');

test('a missing or malformed QUILLORA_API_ORIGIN fails the build', () => {
  const out = mkdtempSync(path.join(os.tmpdir(), 'quillora-fe-origin-'));
  try {
    for (const origin of [
      undefined,
      '',
      'http://api.quillora.school',
      'https://API.quillora.school',
      'https://api.quillora.school:8443',
      'https://api.quillora.school/',
      'https://api.quillora.school/api',
      'https://-api.quillora.school',
    ]) {
      const env = { ...process.env, QUILLORA_FRONTEND_OUT: out };
      delete env.QUILLORA_API_ORIGIN;
      if (origin !== undefined) env.QUILLORA_API_ORIGIN = origin;
      const run = spawnSync(process.execPath, [vite, 'build', '--logLevel', 'error'], {
        cwd: sourceRoot,
        env,
        encoding: 'utf8',
      });
      assert.notEqual(run.status, 0, `origin ${JSON.stringify(origin)} was accepted`);
      assert.match(run.stderr, /QUILLORA_API_ORIGIN/, `origin ${JSON.stringify(origin)}`);
    }
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
});
