// Writes role-build.json: the list of the front end's own source files that went into this
// role's build, taken from the bundler's module graph (not from a hand-kept list).
import path from 'node:path';
import type { Plugin } from 'vite';

export function roleManifest(options: { appId: string; sourceRoot: string; startPage: string }): Plugin {
  return {
    name: 'quillora-role-manifest',
    apply: 'build',
    generateBundle() {
      const modules = new Set<string>([options.startPage]);
      for (const id of this.getModuleIds()) {
        const file = id.split('?')[0];
        if (file.startsWith('\0') || !path.isAbsolute(file)) continue;
        const rel = path.relative(options.sourceRoot, file).split(path.sep).join('/');
        if (rel.startsWith('..') || rel.includes('node_modules/')) continue;
        modules.add(rel);
      }
      // Byte order: capital letters before small ones, whatever the locale.
      const sourceModules = [...modules].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
      const manifest = { schema: 1, appId: options.appId, sourceModules };
      this.emitFile({ type: 'asset', fileName: 'role-build.json', source: JSON.stringify(manifest, null, 2) });
    },
  };
}
