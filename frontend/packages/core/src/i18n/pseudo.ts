// A pseudo-locale for tests: every catalog text wrapped in ⟪ ⟫, so any text on screen without the
// marks was written in code rather than taken from a catalog.
import { catalogFor, setCatalogOverride, type Catalog } from './index';

export const PSEUDO_OPEN = '⟪';
export const PSEUDO_CLOSE = '⟫';

export function pseudoCatalog(base: Catalog = catalogFor('en')): Catalog {
  const out: Record<string, string> = {};
  for (const [key, text] of Object.entries(base)) out[key] = `${PSEUDO_OPEN}${text}${PSEUDO_CLOSE}`;
  return out;
}

export function enablePseudoLocale(): void {
  setCatalogOverride(pseudoCatalog());
}

export function disablePseudoLocale(): void {
  setCatalogOverride(null);
}

/**
 * The runs of visible text in a rendered tree that no catalog text covers. Digits, punctuation
 * and whitespace alone are not words and pass.
 */
export function hardCodedTexts(root: Element): string[] {
  const text = root.textContent ?? '';
  const outside = text.replace(new RegExp(`${PSEUDO_OPEN}[^${PSEUDO_CLOSE}]*${PSEUDO_CLOSE}`, 'g'), ' ');
  return outside
    .split(/\s{2,}|\n/)
    .map((s) => s.trim())
    .filter((s) => /[\p{L}]/u.test(s));
}
