// The school role's front end. The output names are fixed: the native side embeds exactly these
// files, and index.html refers to them by name.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Features } from 'lightningcss';
import { createLogger, defineConfig, type Plugin } from 'vite';
import { compactCatalogs } from './build/catalogs.ts';
import { roleManifest } from './build/role-manifest.ts';

// The service origin the page talks to, the same value the native side and its content-security
// policy get (CMake passes it in). Checked again here: a wrong origin would build a page whose every
// call the native side refuses.
function apiOrigin(): string {
  const origin = process.env.QUILLORA_API_ORIGIN;
  if (origin === undefined || origin === '') {
    throw new Error('QUILLORA_API_ORIGIN is not set: the front end needs the service origin to build');
  }
  if (!/^https:\/\/[a-z0-9]([a-z0-9.-]*[a-z0-9])?$/.test(origin)) {
    throw new Error(
      `QUILLORA_API_ORIGIN must be an https origin with a lower-case host, no port and no trailing slash: '${origin}'`,
    );
  }
  return origin;
}

// With one unsplit sheet Vite appends a "/*$vite$:1*/" marker line; the sheet is served as one
// minified line, so the marker and the final line break go.
function oneLineSheet(): Plugin {
  return {
    name: 'quillora-one-line-sheet',
    apply: 'build',
    enforce: 'post',
    generateBundle(_options, bundle) {
      for (const file of Object.values(bundle)) {
        if (file.type !== 'asset' || !file.fileName.endsWith('.css')) continue;
        const text = typeof file.source === 'string' ? file.source : new TextDecoder().decode(file.source);
        file.source = text.replace(/\/\*\$vite\$:\d+\*\//g, '').replace(/\s+$/, '');
      }
    },
  };
}

// The classic scripts of index.html are meant to stay unbundled; say nothing about them.
const logger = createLogger('warn');
const warn = logger.warn.bind(logger);
logger.warn = (msg, options) => {
  if (!msg.includes("can't be bundled without type=\"module\"")) warn(msg, options);
};

const sourceRoot = path.dirname(fileURLToPath(import.meta.url));

function appVersion(): string {
  return (JSON.parse(readFileSync(path.join(sourceRoot, 'package.json'), 'utf8')) as { version: string }).version;
}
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
    // One sheet and one script: the native side embeds only the fixed names, so a lazy chunk or a
    // split sheet would be a file it never serves.
    cssCodeSplit: false,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/e-DS9Jpuq8.js',
        codeSplitting: false,
        assetFileNames: (info) =>
          (info.names ?? []).some((n) => n.endsWith('.css')) ? 'assets/a-B1tQqzkG.css' : 'assets/[name][extname]',
      },
    },
  },
  css: {
    // Keep color-scheme as written: lowering it adds custom properties without the rp- prefix.
    lightningcss: { exclude: Features.LightDark },
  },
  // The app's version, shown under 账户 › 关于, from package.json (kept out of the module graph).
  define: { __API_ORIGIN__: JSON.stringify(apiOrigin()), __APP_VERSION__: JSON.stringify(appVersion()) },
  resolve: {
    alias: {
      '@quillora/core': path.join(sourceRoot, 'packages/core/src/index.ts'),
      '@quillora/design-system': path.join(sourceRoot, 'packages/design-system/src/index.ts'),
    },
  },
  plugins: [
    roleManifest({ appId: 'school', sourceRoot, startPage: 'apps/school/index.html' }),
    compactCatalogs(path.join(sourceRoot, 'packages/core/src/i18n/catalogs')),
    oneLineSheet(),
  ],
});
