// The school role's front end. The output names are fixed: the native side embeds exactly these
// files, and index.html refers to them by name.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createLogger, defineConfig } from 'vite';
import { roleManifest } from './build/role-manifest.ts';

// The classic scripts of index.html are meant to stay unbundled; say nothing about them.
const logger = createLogger('warn');
const warn = logger.warn.bind(logger);
logger.warn = (msg, options) => {
  if (!msg.includes("can't be bundled without type=\"module\"")) warn(msg, options);
};

const sourceRoot = path.dirname(fileURLToPath(import.meta.url));
const appRoot = path.join(sourceRoot, 'apps/school');

export default defineConfig({
  root: appRoot,
  base: './',
  publicDir: path.join(appRoot, 'public'),
  customLogger: logger,
  build: {
    outDir: process.env.QUILLORA_FRONTEND_OUT ?? path.join(sourceRoot, 'dist'),
    emptyOutDir: true,
    target: ['safari15', 'chrome77'],
    modulePreload: false,
    reportCompressedSize: false,
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/e-DS9Jpuq8.js',
        chunkFileNames: 'assets/e-DS9Jpuq8-[name].js',
        assetFileNames: (info) =>
          (info.names ?? []).some((n) => n.endsWith('.css')) ? 'assets/a-B1tQqzkG.css' : 'assets/[name][extname]',
      },
    },
  },
  resolve: {
    alias: {
      '@quillora/core': path.join(sourceRoot, 'packages/core/src/index.ts'),
      '@quillora/design-system': path.join(sourceRoot, 'packages/design-system/src/index.ts'),
    },
  },
  plugins: [roleManifest({ appId: 'school', sourceRoot, startPage: 'apps/school/index.html' })],
});
