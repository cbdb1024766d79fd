// Set at build time from the one configured service origin (vite.config.ts, vitest.config.ts).
declare const __API_ORIGIN__: string;
