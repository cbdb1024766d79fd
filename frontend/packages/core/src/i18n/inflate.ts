// Inflates a raw DEFLATE stream (RFC 1951) whose inflated size is known: the form the build gives
// the catalogs of the languages not shown by default (build/catalogs.ts). Synchronous and without
// the engine's DecompressionStream, which the oldest engines the front end runs in lack; decoding
// is bit by bit (canonical codes, as RFC 1951 defines them), which is fast enough for the one
// catalog of some tens of KB that a start or a change of language reads.

const LENGTH_BASE = [
  3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258,
];
const LENGTH_EXTRA = [0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0];
const DISTANCE_BASE = [
  1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145,
  8193, 12289, 16385, 24577,
];
const DISTANCE_EXTRA = [
  0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13,
];
/** The order in which a dynamic block lists the code lengths of its code-length code. */
const CODE_LENGTH_ORDER = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15];
const MAX_BITS = 15;

/** A canonical code: how many codes each length has, and the symbols in code order. */
interface Code {
  readonly counts: Uint16Array;
  readonly symbols: Uint16Array;
}

function canonicalCode(lengths: ArrayLike<number>): Code {
  const counts = new Uint16Array(MAX_BITS + 1);
  for (let i = 0; i < lengths.length; i++) counts[lengths[i]]++;
  counts[0] = 0;
  const offsets = new Uint16Array(MAX_BITS + 2);
  for (let len = 1; len <= MAX_BITS; len++) offsets[len + 1] = offsets[len] + counts[len];
  const symbols = new Uint16Array(lengths.length);
  for (let i = 0; i < lengths.length; i++) if (lengths[i] !== 0) symbols[offsets[lengths[i]]++] = i;
  return { counts, symbols };
}

let fixed: { literals: Code; distances: Code } | null = null;

function fixedCodes(): { literals: Code; distances: Code } {
  if (!fixed) {
    const lengths = new Uint8Array(288);
    lengths.fill(8, 0, 144);
    lengths.fill(9, 144, 256);
    lengths.fill(7, 256, 280);
    lengths.fill(8, 280, 288);
    fixed = { literals: canonicalCode(lengths), distances: canonicalCode(new Uint8Array(30).fill(5)) };
  }
  return fixed;
}

class BitReader {
  private pos = 0;
  private buffer = 0;
  private count = 0;

  constructor(private readonly data: Uint8Array) {}

  /** The next n bits (n <= 16), first bit lowest. */
  bits(n: number): number {
    let value = this.buffer;
    while (this.count < n) {
      if (this.pos >= this.data.length) throw new Error('inflate: the stream ends early');
      value |= this.data[this.pos++] << this.count;
      this.count += 8;
    }
    this.buffer = value >>> n;
    this.count -= n;
    return value & ((1 << n) - 1);
  }

  /** Drops the rest of the current byte and reads whole bytes from there (a stored block). */
  alignedBytes(n: number): Uint8Array {
    this.buffer = 0;
    this.count = 0;
    if (this.pos + n > this.data.length) throw new Error('inflate: the stream ends early');
    const out = this.data.subarray(this.pos, this.pos + n);
    this.pos += n;
    return out;
  }

  decode(code: Code): number {
    let value = 0;
    let first = 0;
    let index = 0;
    for (let len = 1; len <= MAX_BITS; len++) {
      value |= this.bits(1);
      const count = code.counts[len];
      if (value - first < count) return code.symbols[index + value - first];
      index += count;
      first = (first + count) << 1;
      value <<= 1;
    }
    throw new Error('inflate: a code that the block does not define');
  }
}

function dynamicCodes(input: BitReader): { literals: Code; distances: Code } {
  const literalCount = input.bits(5) + 257;
  const distanceCount = input.bits(5) + 1;
  const lengthCodeCount = input.bits(4) + 4;
  const lengthLengths = new Uint8Array(19);
  for (let i = 0; i < lengthCodeCount; i++) lengthLengths[CODE_LENGTH_ORDER[i]] = input.bits(3);
  const lengthCode = canonicalCode(lengthLengths);
  const lengths = new Uint8Array(literalCount + distanceCount);
  for (let i = 0; i < lengths.length; ) {
    const symbol = input.decode(lengthCode);
    if (symbol < 16) {
      lengths[i++] = symbol;
      continue;
    }
    let repeat: number;
    let value = 0;
    if (symbol === 16) {
      if (i === 0) throw new Error('inflate: a repeat with nothing before it');
      value = lengths[i - 1];
      repeat = 3 + input.bits(2);
    } else if (symbol === 17) {
      repeat = 3 + input.bits(3);
    } else {
      repeat = 11 + input.bits(7);
    }
    if (i + repeat > lengths.length) throw new Error('inflate: code lengths overrun');
    lengths.fill(value, i, i + repeat);
    i += repeat;
  }
  return {
    literals: canonicalCode(lengths.subarray(0, literalCount)),
    distances: canonicalCode(lengths.subarray(literalCount)),
  };
}

/** The inflated bytes of a raw DEFLATE stream that inflates to exactly `size` bytes. */
export function inflateRaw(data: Uint8Array, size: number): Uint8Array {
  const out = new Uint8Array(size);
  const input = new BitReader(data);
  let at = 0;
  let last = 0;
  while (!last) {
    last = input.bits(1);
    const type = input.bits(2);
    if (type === 0) {
      const header = input.alignedBytes(4);
      const length = header[0] | (header[1] << 8);
      if ((length ^ (header[2] | (header[3] << 8))) !== 0xffff) throw new Error('inflate: a damaged stored block');
      if (at + length > size) throw new Error('inflate: longer than announced');
      out.set(input.alignedBytes(length), at);
      at += length;
      continue;
    }
    if (type === 3) throw new Error('inflate: an unknown block type');
    const { literals, distances } = type === 1 ? fixedCodes() : dynamicCodes(input);
    for (;;) {
      const symbol = input.decode(literals);
      if (symbol < 256) {
        if (at >= size) throw new Error('inflate: longer than announced');
        out[at++] = symbol;
        continue;
      }
      if (symbol === 256) break;
      const lengthIndex = symbol - 257;
      if (lengthIndex >= LENGTH_BASE.length) throw new Error('inflate: an unknown length code');
      const length = LENGTH_BASE[lengthIndex] + input.bits(LENGTH_EXTRA[lengthIndex]);
      const distanceIndex = input.decode(distances);
      if (distanceIndex >= DISTANCE_BASE.length) throw new Error('inflate: an unknown distance code');
      const distance = DISTANCE_BASE[distanceIndex] + input.bits(DISTANCE_EXTRA[distanceIndex]);
      if (distance > at) throw new Error('inflate: a distance before the start');
      if (at + length > size) throw new Error('inflate: longer than announced');
      for (let k = 0; k < length; k++, at++) out[at] = out[at - distance];
    }
  }
  if (at !== size) throw new Error('inflate: shorter than announced');
  return out;
}
