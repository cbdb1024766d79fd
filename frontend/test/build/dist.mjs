// The built front end the checks read: the folder QUILLORA_FRONTEND_DIST names (the CMake build's
// app/frontend-dist/), or else a fresh build into a temporary folder. Beside it, the list of
// modules a build of the current sources loads, recorded by a plugin of our own, so the manifest is
// checked against the bundler rather than against itself.
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const sourceRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

let built;

async function buildOnce() {
  if (!built) {
    built = (async () => {
      process.env.QUILLORA_API_ORIGIN ??= 'https://api.quillora.school';
      const outDir = mkdtempSync(path.join(os.tmpdir(), 'quillora-fe-check-'));
      const ids = new Set();
      const { build } = await import('vite');
      await build({
        configFile: path.join(sourceRoot, 'vite.config.ts'),
        logLevel: 'error',
        build: { outDir, emptyOutDir: true },
        plugins: [
          {
            name: 'quillora-check-module-recorder',
            generateBundle() {
              for (const id of this.getModuleIds()) ids.add(id);
            },
          },
        ],
      });
      process.once('exit', () => rmSync(outDir, { recursive: true, force: true }));
      return { outDir, ids };
    })();
  }
  return built;
}

/** The folder holding the eight built assets. */
export async function distDir() {
  const given = process.env.QUILLORA_FRONTEND_DIST;
  if (given) return path.resolve(given);
  return (await buildOnce()).outDir;
}

/** Source files (relative to the source root, "/" separators) a build of the current tree loads. */
export async function bundledSources() {
  const { ids } = await buildOnce();
  const out = new Set();
  for (const id of ids) {
    const file = id.split('?')[0];
    if (file.startsWith('\0') || !path.isAbsolute(file)) continue;
    const rel = path.relative(sourceRoot, file).split(path.sep).join('/');
    if (rel.startsWith('..') || rel.split('/').includes('node_modules')) continue;
    out.add(rel);
  }
  return out;
}
