import { constants, deflateRawSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { inflateRaw } from '../../packages/core/src/i18n/inflate';

const text = (n: number) =>
  new TextEncoder().encode(
    Array.from({ length: n }, (_, i) => `第${i}行 line ${i % 7} «${'ab'.repeat(i % 5)}»`).join('\n'),
  );
const random = (n: number) => {
  const out = new Uint8Array(n);
  let x = 12345;
  for (let i = 0; i < n; i++) out[i] = (x = (x * 1103515245 + 12345) >>> 0) >>> 24;
  return out;
};

describe('inflateRaw', () => {
  // Stored, fixed and dynamic blocks, empty input, long matches, incompressible bytes, blocks
  // across 64 KB (several stored blocks).
  it.each([
    ['empty', new Uint8Array(0), {}],
    ['stored', text(300), { level: 0 }],
    ['stored, several blocks', random(150_000), { level: 0 }],
    ['fixed codes', text(40), { strategy: constants.Z_FIXED }],
    ['dynamic codes', text(3000), { level: 9 }],
    ['fast level', text(3000), { level: 1 }],
    ['long runs', new Uint8Array(70_000).fill(7), { level: 9 }],
    ['incompressible', random(20_000), { level: 9 }],
  ])('%s', (_name, input, options) => {
    const packed = new Uint8Array(deflateRawSync(input, options));
    // Compared as bytes: jsdom's TextEncoder makes its arrays in another realm.
    expect(Buffer.from(inflateRaw(packed, input.length)).equals(Buffer.from(input))).toBe(true);
  });

  it('refuses a stream that ends early, or that inflates to another size', () => {
    const input = text(500);
    const packed = new Uint8Array(deflateRawSync(input, { level: 9 }));
    expect(() => inflateRaw(packed.subarray(0, packed.length - 8), input.length)).toThrow(/ends early|shorter/);
    expect(() => inflateRaw(packed, input.length - 1)).toThrow(/longer than announced/);
    expect(() => inflateRaw(packed, input.length + 1)).toThrow(/shorter than announced/);
    expect(() => inflateRaw(new Uint8Array([0x07]), 10)).toThrow(/unknown block type/);
  });
});
