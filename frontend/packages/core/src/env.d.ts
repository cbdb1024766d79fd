// Set at build time from the one configured service origin (vite.config.ts, vitest.config.ts).
declare const __API_ORIGIN__: string;

// The catalogs' keys, as the JSON text of one list (build/catalogs.ts).
declare module 'virtual:quillora-catalog-keys' {
  const keys: string;
  export default keys;
}
