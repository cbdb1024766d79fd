// Unit tests run on jsdom over the fake bridge; the service origin is the default build value.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';
import { compactCatalogs } from './build/catalogs.ts';

const sourceRoot = path.dirname(fileURLToPath(import.meta.url));

export default defineConfig({
  // The catalogs as the build carries them, so the tests read what the app reads.
  plugins: [compactCatalogs(path.join(sourceRoot, 'packages/core/src/i18n/catalogs'))],
  define: {
    __API_ORIGIN__: JSON.stringify('https://api.quillora.school'),
    __APP_VERSION__: JSON.stringify(JSON.parse(readFileSync(path.join(sourceRoot, 'package.json'), 'utf8')).version),
  },
  resolve: {
    alias: {
      '@quillora/core': path.join(sourceRoot, 'packages/core/src/index.ts'),
      '@quillora/design-system': path.join(sourceRoot, 'packages/design-system/src/index.ts'),
    },
  },
  test: {
    environment: 'jsdom',
    include: ['test/**/*.test.{ts,tsx}'],
    exclude: ['test/build/**', 'node_modules/**'],
  },
});
