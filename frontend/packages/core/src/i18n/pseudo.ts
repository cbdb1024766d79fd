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

const MARKED = new RegExp(`${PSEUDO_OPEN}[^${PSEUDO_CLOSE}]*${PSEUDO_CLOSE}`, 'g');
const LABEL_ATTRIBUTES = ['aria-label', 'placeholder', 'title', 'alt'];

function unmarked(text: string, allowed: readonly string[]): string | undefined {
  let rest = text.replace(MARKED, ' ');
  for (const a of allowed) rest = rest.split(a).join(' ');
  rest = rest.trim();
  return /\p{L}/u.test(rest) ? rest : undefined;
}

/**
 * Visible texts and labels in a rendered tree that no catalog text covers, one per text node or
 * attribute. Digits and punctuation alone pass; `allowed` lists data shown as is (names, titles
 * from the service). Elements with their own `lang` attribute are left out.
 */
export function hardCodedTexts(root: Element, allowed: readonly string[] = []): string[] {
  const found: string[] = [];
  const walker = root.ownerDocument.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const parent = node.parentElement;
    // Text marked with its own language is a name in that language (the language menu), not a
    // text of the current one.
    if (parent && (parent.closest('script, style, [lang]:not(html)') || parent.closest('[aria-hidden="true"]'))) continue;
    const rest = unmarked(node.textContent ?? '', allowed);
    if (rest) found.push(rest);
  }
  for (const element of root.querySelectorAll('*')) {
    for (const name of LABEL_ATTRIBUTES) {
      const value = element.getAttribute(name);
      const rest = value === null ? undefined : unmarked(value, allowed);
      if (rest) found.push(rest);
    }
  }
  return found;
}
