// Checks on the built front end: the eight fixed assets the native side embeds, the start page's
// fixed structure, the one-line sheet's structure, the single script, and role-build.json.
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { before, describe, test } from 'node:test';
import { classesOf, isDarkRoot, parseSheet } from './css.mjs';
import { bundledSources, distDir, sourceRoot } from './dist.mjs';

let dist;
const read = (name) => readFileSync(path.join(dist, name), 'utf8');

before(async () => {
  dist = await distDir();
});

function listFiles(dir, prefix = '') {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    return statSync(full).isDirectory() ? listFiles(full, `${prefix}/${name}`) : [`${prefix}/${name}`];
  });
}

/** The asset table's paths, as frontend.cmake lists them. */
function assetPaths() {
  const cmake = readFileSync(path.join(sourceRoot, 'frontend.cmake'), 'utf8');
  const list = /set\(QUILLORA_ASSET_PATHS\s+([^)]*)\)/.exec(cmake);
  assert.ok(list, 'frontend.cmake sets QUILLORA_ASSET_PATHS');
  return list[1].split(/\s+/).filter(Boolean);
}

describe('assets', () => {
  test('the build holds exactly the eight embedded names', () => {
    const paths = assetPaths();
    assert.deepEqual(paths, [
      '/index.html',
      '/assets/e-DS9Jpuq8.js',
      '/assets/a-B1tQqzkG.css',
      '/capability-probe.js',
      '/legacy-redirect.js',
      '/unsupported.html',
      '/unsupported.css',
      '/role-build.json',
    ]);
    assert.deepEqual(listFiles(dist).sort(), [...paths].sort());
  });

  test('all plain assets are UTF-8 text', () => {
    for (const name of assetPaths()) {
      const bytes = readFileSync(path.join(dist, name));
      assert.doesNotThrow(() => new TextDecoder('utf-8', { fatal: true }).decode(bytes), name);
    }
  });
});

function attributes(tag) {
  const attrs = {};
  for (const m of tag.matchAll(/\s([a-z-]+)(?:="([^"]*)")?/g)) attrs[m[1]] = m[2] ?? '';
  return attrs;
}

describe('index.html', () => {
  test('language, character set, viewport and title', () => {
    const html = read('index.html');
    assert.match(html, /^<!doctype html>\s*<html lang="zh-CN">/i);
    assert.match(html, /<meta charset="UTF-8"\s*\/?>/);
    assert.match(
      html,
      /<meta name="viewport" content="width=device-width, initial-scale=1\.0, viewport-fit=cover"\s*\/?>/,
    );
    assert.match(html, /<title>Quillora · 学校端<\/title>/);
  });

  test('head: the module script, then the sheet, both crossorigin and relative', () => {
    const head = /<head>([\s\S]*)<\/head>/.exec(read('index.html'))[1];
    const tags = [...head.matchAll(/<(script|link)\b[^>]*>/g)].map((m) => ({ name: m[1], ...attributes(m[0]) }));
    assert.deepEqual(tags, [
      { name: 'script', type: 'module', crossorigin: '', src: './assets/e-DS9Jpuq8.js' },
      { name: 'link', rel: 'stylesheet', crossorigin: '', href: './assets/a-B1tQqzkG.css' },
    ]);
  });

  test('body: the empty root, the nomodule redirect, the probe; no inline script, no text', () => {
    const html = read('index.html');
    const body = /<body>([\s\S]*)<\/body>/.exec(html)[1].replace(/>\s+</g, '><').trim();
    const elements = [...body.matchAll(/<([a-z]+)\b([^>]*)><\/\1>/g)];
    assert.equal(elements.map((m) => m[0]).join(''), body, 'the body holds only empty elements');
    assert.deepEqual(
      elements.map((m) => ({ name: m[1], ...attributes(m[2] ? ` ${m[2].trim()}` : '') })),
      [
        { name: 'div', id: 'root' },
        { name: 'script', nomodule: '', src: './legacy-redirect.js' },
        { name: 'script', src: './capability-probe.js' },
      ],
    );
    for (const m of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)) {
      assert.ok('src' in attributes(m[1]), `script without src: ${m[0]}`);
      assert.equal(m[2].trim(), '', `inline script: ${m[0]}`);
    }
  });
});

describe('script', () => {
  test('one module script, with no eval and no new Function', () => {
    const scripts = listFiles(dist).filter((f) => f.endsWith('.js') && f.startsWith('/assets/'));
    assert.deepEqual(scripts, ['/assets/e-DS9Jpuq8.js']);
    const js = read('assets/e-DS9Jpuq8.js');
    assert.doesNotMatch(js, /(^|[^\w$.])eval\s*\(/);
    assert.doesNotMatch(js, /new\s+Function\s*\(|(^|[^\w$.])Function\s*\(/);
    assert.doesNotMatch(js, /\bimport\s*\(/, 'no dynamic import: every chunk is inlined');
  });
});

describe('sheet', () => {
  let css;
  let sheet;
  before(() => {
    css = read('assets/a-B1tQqzkG.css');
    sheet = parseSheet(css);
  });

  test('one line, no final line break, no bundler marker', () => {
    assert.ok(css.length > 0);
    assert.doesNotMatch(css, /[\r\n]/);
    assert.ok(!css.includes('/*$vite$'), 'the /*$vite$ marker is gone');
  });

  test('every class and custom property carries the rp- prefix', () => {
    for (const rule of sheet.rules) {
      for (const selector of rule.selectors) {
        for (const name of classesOf(selector)) assert.ok(name.startsWith('rp-'), `class .${name} in ${selector}`);
      }
      for (const { property, value } of rule.declarations) {
        if (property.startsWith('--')) assert.ok(property.startsWith('--rp-'), `custom property ${property}`);
        for (const m of value.matchAll(/var\(\s*(--[\w-]+)/g)) assert.ok(m[1].startsWith('--rp-'), `var(${m[1]})`);
      }
    }
    for (const m of css.matchAll(/--[\w-]+/g)) assert.ok(m[0].startsWith('--rp-'), m[0]);
  });

  test('127 classes', () => {
    const classes = new Set(sheet.rules.flatMap((r) => r.selectors.flatMap(classesOf)));
    assert.equal(classes.size, 127, [...classes].sort().join(' '));
  });

  test('59 tokens on :root, every one redefined for the dark theme', () => {
    const top = sheet.rules.filter((r) => r.context.length === 0);
    const declared = (match) =>
      new Set(
        top
          .filter((r) => r.selectors.some(match))
          .flatMap((r) => r.declarations.map((d) => d.property).filter((p) => p.startsWith('--'))),
      );
    const root = declared((s) => s === ':root');
    const dark = declared(isDarkRoot);
    assert.equal(root.size, 59, [...root].sort().join(' '));
    assert.deepEqual([...root].filter((p) => !dark.has(p)), [], 'tokens the dark theme leaves unchanged');
    assert.deepEqual([...dark].filter((p) => !root.has(p)), [], 'dark tokens with no light value');
    // The --rp-vvh fallback is read, never declared, so it is not a token.
    assert.ok(!root.has('--rp-vvh'));
    assert.match(css, /var\(--rp-vvh,\s*1vh\)/);
  });

  test('generic tokens: the student palette first, then a later rule for the school, light and dark', () => {
    const generic = ['primary', 'primary-hover', 'primary-pressed', 'on-primary', 'tint', 'on-tint', 'accent-text'];
    const slot = { 'primary-hover': 'hover', 'primary-pressed': 'pressed' };
    for (const match of [(s) => s === ':root', isDarkRoot]) {
      const rules = sheet.rules.filter((r) => r.context.length === 0 && r.selectors.some(match));
      for (const name of generic) {
        const values = rules.flatMap((r) => r.declarations.filter((d) => d.property === `--rp-${name}`));
        assert.ok(values.length >= 2, `--rp-${name} set twice`);
        const palette = slot[name] ?? name;
        assert.equal(values[0].value, `var(--rp-student-${palette})`);
        assert.equal(values.at(-1).value, `var(--rp-school-${palette})`);
      }
    }
  });

  test('layout: side column from 1024px, three panes at 768px and 1024px', () => {
    const inMedia = (query, selector) =>
      sheet.rules.filter(
        (r) => r.context.some((c) => c.replace(/\s+/g, '').includes(query)) && r.selectors.includes(selector),
      );
    // The column tracks, whether the minifier kept grid-template-columns or folded it into grid-template.
    const columns = (rules) =>
      rules.flatMap((r) =>
        r.declarations.flatMap((d) => {
          if (d.property === 'grid-template-columns') return [d.value];
          if (d.property === 'grid-template') return [d.value.replace(/"[^"]*"/g, '').split('/').at(-1).trim()];
          return [];
        }),
      );
    assert.ok(columns(inMedia('(min-width:1024px)', '.rp-shell')).some((v) => v.startsWith('14rem ')));
    assert.ok(columns(inMedia('(min-width:768px)', '.rp-three-pane')).some((v) => /^15\.5rem /.test(v)));
    assert.ok(columns(inMedia('(min-width:1024px)', '.rp-three-pane')).some((v) => /^16rem .* 18\.5rem$/.test(v)));
  });

  test('reduced motion, right-to-left icons, dynamic viewport height, script line heights', () => {
    const motion = sheet.rules.filter((r) => r.context.some((c) => c.includes('prefers-reduced-motion:reduce')));
    const props = Object.fromEntries(motion.flatMap((r) => r.declarations).map((d) => [d.property, d.value]));
    assert.equal(props['animation-duration'], '.01ms!important');
    assert.equal(props['transition-duration'], '.01ms!important');

    const mirrored = sheet.rules.filter((r) => r.declarations.some((d) => d.value === 'scaleX(-1)'));
    const mirroredSelectors = mirrored.flatMap((r) => r.selectors).join(' ');
    assert.match(mirroredSelectors, /\[dir=(?:"rtl"|rtl)\] \.rp-icon-back/);
    assert.match(mirroredSelectors, /\[dir=(?:"rtl"|rtl)\] \.rp-icon-next/);

    assert.ok(sheet.atRules.some((a) => /^@supports\s*\(height:\s*100dvh\)/.test(a.prelude)));

    const lineHeight = (lang) =>
      sheet.rules
        .filter((r) => r.selectors.includes(`:lang(${lang})`))
        .flatMap((r) => r.declarations)
        .find((d) => d.property === 'line-height')?.value;
    assert.equal(lineHeight('ur'), '1.75');
    for (const lang of ['th', 'hi', 'bn']) assert.equal(lineHeight(lang), '1.65', lang);
  });
});

describe('role-build.json', () => {
  let text;
  let manifest;
  before(() => {
    text = read('role-build.json');
    manifest = JSON.parse(text);
  });

  test('format: schema, appId, members in order, two-space indent, no final line break', () => {
    assert.deepEqual(Object.keys(manifest), ['schema', 'appId', 'sourceModules']);
    assert.equal(manifest.schema, 1);
    assert.equal(manifest.appId, 'school');
    assert.ok(Array.isArray(manifest.sourceModules));
    assert.ok(manifest.sourceModules.every((m) => typeof m === 'string'));
    assert.equal(text, JSON.stringify(manifest, null, 2));
    assert.ok(!text.endsWith('\n'));
  });

  test('entries: unique, in byte order, real files under the source root', () => {
    const modules = manifest.sourceModules;
    assert.equal(new Set(modules).size, modules.length, 'unique');
    const sorted = [...modules].sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
    assert.deepEqual(modules, sorted, 'byte order');
    assert.ok(modules.includes('apps/school/index.html'));
    for (const m of modules) {
      assert.match(m, /^(apps\/school\/index\.html|apps\/school\/src\/|packages\/core\/src\/|packages\/design-system\/src\/)/, m);
      assert.ok(!m.includes('\\') && !m.startsWith('/') && !m.split('/').includes('..'), m);
      assert.ok(existsSync(path.join(sourceRoot, m)), `${m} exists`);
    }
  });

  test('no test-only module', () => {
    for (const m of manifest.sourceModules) {
      assert.ok(!/(^|\/)(test|mock|e2e)\//.test(m) && !/\.test\.[jt]sx?$/.test(m), m);
      assert.notEqual(m, 'packages/core/src/i18n/pseudo.ts');
    }
  });

  test('lists every source a build of this tree loads, and nothing else', async () => {
    const loaded = await bundledSources();
    loaded.add('apps/school/index.html');
    assert.deepEqual([...manifest.sourceModules].sort(), [...loaded].sort());
  });
});
