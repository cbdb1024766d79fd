// A small reader for the minified sheet: enough structure (rules inside @media and @supports,
// keyframes apart) to list selectors and declarations without a CSS library.

function skipString(text, i) {
  const quote = text[i];
  for (i++; i < text.length; i++) {
    if (text[i] === '\\') i++;
    else if (text[i] === quote) return i;
  }
  throw new Error('unterminated string in the sheet');
}

/** Index of the brace that closes the block opened just before `start`. */
function blockEnd(text, start) {
  let depth = 1;
  for (let i = start; i < text.length; i++) {
    const c = text[i];
    if (c === '"' || c === "'") i = skipString(text, i);
    else if (c === '{') depth++;
    else if (c === '}' && --depth === 0) return i;
  }
  throw new Error('unbalanced braces in the sheet');
}

function splitDeclarations(body) {
  const out = [];
  let start = 0;
  let paren = 0;
  for (let i = 0; i <= body.length; i++) {
    const c = body[i];
    if (c === '"' || c === "'") i = skipString(body, i);
    else if (c === '(') paren++;
    else if (c === ')') paren--;
    else if ((c === ';' && paren === 0) || i === body.length) {
      const decl = body.slice(start, i).trim();
      start = i + 1;
      if (!decl) continue;
      const colon = decl.indexOf(':');
      out.push({ property: decl.slice(0, colon).trim(), value: decl.slice(colon + 1).trim() });
    }
  }
  return out;
}

/**
 * Style rules in order: { selectors: string[], declarations: {property, value}[], context: string[] }
 * where context lists the enclosing at-rule preludes. Keyframe blocks come back as at-rules only.
 */
export function parseSheet(text) {
  const rules = [];
  const atRules = [];
  const walk = (from, to, context) => {
    let i = from;
    while (i < to) {
      const open = text.indexOf('{', i);
      if (open < 0 || open >= to) break;
      const prelude = text.slice(i, open).trim();
      const close = blockEnd(text, open + 1);
      if (prelude.startsWith('@')) {
        atRules.push({ prelude, context });
        if (/^@(media|supports|layer|container)\b/.test(prelude)) walk(open + 1, close, [...context, prelude]);
      } else {
        rules.push({
          selectors: splitSelectors(prelude),
          declarations: splitDeclarations(text.slice(open + 1, close)),
          context,
        });
      }
      i = close + 1;
    }
  };
  walk(0, text.length, []);
  return { rules, atRules };
}

export function splitSelectors(prelude) {
  const out = [];
  let start = 0;
  let depth = 0;
  for (let i = 0; i < prelude.length; i++) {
    const c = prelude[i];
    if (c === '"' || c === "'") i = skipString(prelude, i);
    else if (c === '(' || c === '[') depth++;
    else if (c === ')' || c === ']') depth--;
    else if (c === ',' && depth === 0) {
      out.push(prelude.slice(start, i).trim());
      start = i + 1;
    }
  }
  out.push(prelude.slice(start).trim());
  return out;
}

/** Class names a selector uses (attribute values and strings left out). */
export function classesOf(selector) {
  const bare = selector.replace(/"(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'/g, '""').replace(/\[[^\]]*\]/g, '[]');
  return [...bare.matchAll(/\.(-?[_a-zA-Z][\w-]*)/g)].map((m) => m[1]);
}

/** `:root[data-theme="dark"]` in any of the minifier's spellings. */
export function isDarkRoot(selector) {
  return /^:root\[data-theme=(?:"dark"|'dark'|dark)\]$/.test(selector);
}
