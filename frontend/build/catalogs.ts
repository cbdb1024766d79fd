// The language catalogs as the script carries them (see packages/core/src/i18n/index.ts): the
// keys once, in one list, and each catalog as the JSON text of its texts in that list's order
// (null where it has no text for a key). Every catalog has nearly every key, so writing the keys
// 21 times made up 40 % of the catalogs' text, which the engine scans at every start and keeps.
// The default language's catalog is that JSON text as it is; each other one is compressed (raw
// DEFLATE, then Base64, written "<inflated size>:<Base64>"), since the script's text is what costs
// at start: its bytes are moved, decoded, scanned and kept (about 6.5 KB of the web process for
// each KB), and the other languages are read only when chosen. A catalog that is not a flat
// object of texts fails the build (and the tests) rather than the start.
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { deflateRawSync } from 'node:zlib';
import type { Plugin } from 'vite';

/** The language shown when none was chosen (i18n/index.ts), the one catalog kept uncompressed. */
export const DEFAULT_CATALOG = 'zh';

export const CATALOG_KEYS_ID = 'virtual:quillora-catalog-keys';
const resolvedKeysId = `\0${CATALOG_KEYS_ID}`;
const catalogRequest = /[\\/]i18n[\\/]catalogs[\\/]([^\\/]+)\.json\?raw$/;

function readCatalog(file: string): Record<string, string> {
  const value: unknown = JSON.parse(readFileSync(file, 'utf8'));
  if (typeof value !== 'object' || value === null || Array.isArray(value))
    throw new Error(`${file}: a catalog is a JSON object`);
  for (const [key, text] of Object.entries(value))
    if (typeof text !== 'string') throw new Error(`${file}: the text of ${key} is not a string`);
  return value as Record<string, string>;
}

/** zh's keys in its order, then every other catalog's further keys (plural forms) in byte order. */
export function catalogKeys(dir: string): string[] {
  const keys = Object.keys(readCatalog(path.join(dir, 'zh.json')));
  const known = new Set(keys);
  const more = new Set<string>();
  for (const name of readdirSync(dir).filter((n) => n.endsWith('.json')))
    for (const key of Object.keys(readCatalog(path.join(dir, name)))) if (!known.has(key)) more.add(key);
  return [...keys, ...[...more].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))];
}

export function compactCatalogs(catalogDir: string): Plugin {
  const watchAll = (ctx: { addWatchFile(file: string): void }) => {
    for (const name of readdirSync(catalogDir).filter((n) => n.endsWith('.json')))
      ctx.addWatchFile(path.join(catalogDir, name));
  };
  return {
    name: 'quillora-compact-catalogs',
    enforce: 'pre',
    resolveId(id) {
      return id === CATALOG_KEYS_ID ? resolvedKeysId : null;
    },
    load(id) {
      if (id === resolvedKeysId) {
        watchAll(this);
        return `export default ${JSON.stringify(JSON.stringify(catalogKeys(catalogDir)))};`;
      }
      const match = catalogRequest.exec(id);
      if (!match) return null;
      const file = id.slice(0, -'?raw'.length);
      watchAll(this);
      const catalog = readCatalog(file);
      const texts = catalogKeys(catalogDir).map((key) =>
        Object.prototype.hasOwnProperty.call(catalog, key) ? catalog[key] : null,
      );
      while (texts.length > 0 && texts[texts.length - 1] === null) texts.pop();
      const json = JSON.stringify(texts);
      if (match[1] === DEFAULT_CATALOG) return `export default ${JSON.stringify(json)};`;
      const bytes = Buffer.from(json, 'utf8');
      const packed = `${bytes.length}:${deflateRawSync(bytes, { level: 9 }).toString('base64')}`;
      return `export default ${JSON.stringify(packed)};`;
    },
  };
}
