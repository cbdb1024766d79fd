import { createHash } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setBridgeForTests } from '../../packages/core/src/native/bridge';
import {
  csvDocument,
  isValidSaveName,
  looksLikePdf,
  proposeFileName,
  saveDocument,
  type SaveRequest,
} from '../../packages/core/src/native/files';
import { FakeDevices } from '../fakes/deviceCommands';

async function until(check: () => boolean): Promise<void> {
  for (let i = 0; i < 200 && !check(); i++) await new Promise((r) => setTimeout(r, 5));
  expect(check()).toBe(true);
}

const bytesOf = (n: string) => new TextEncoder().encode(n).length;

describe('proposed save names', () => {
  it.each([
    ['学生名单-三年级2班-2026-12-18', 'csv', '学生名单-三年级2班-2026-12-18.csv'],
    ['CON', 'csv', 'CON_.csv'],
    ['com1', 'pdf', 'com1_.pdf'],
    ['lpt9.report', 'csv', 'lpt9_.report.csv'],
    ['con1', 'csv', 'con1.csv'],
    ['COM0', 'csv', 'COM0.csv'],
    ['LPT10', 'csv', 'LPT10.csv'],
    ['a/b\\c:d<e>f"g|h?i*j', 'csv', 'a-b-c-d-e-f-g-h-i-j.csv'],
    ['tab\there\u0085', 'pdf', 'tabhere.pdf'],
    ['.hidden', 'csv', 'hidden.csv'],
    ['report. . ', 'pdf', 'report.pdf'],
    ['  ', 'csv', 'Quillora.csv'],
  ] as const)('%j as %s → %j', (base, kind, expected) => {
    const name = proposeFileName(base, kind);
    expect(name).toBe(expected);
    expect(isValidSaveName(name, kind)).toBe(true);
  });

  it('cuts a Chinese name at 120 bytes between characters', () => {
    const name = proposeFileName('班'.repeat(60), 'csv'); // 180 bytes of stem
    expect(bytesOf(name)).toBeLessThanOrEqual(120);
    expect(name).toBe(`${'班'.repeat(38)}.csv`); // 38 × 3 + 4 = 118; a 39th would make 121
    const mixed = proposeFileName(`${'a'.repeat(114)}名单`, 'pdf'); // the cut falls inside 名
    expect(mixed).toBe(`${'a'.repeat(114)}.pdf`);
    expect(isValidSaveName(mixed, 'pdf')).toBe(true);
    const emoji = proposeFileName(`${'a'.repeat(114)}😀`, 'csv'); // no half surrogate pair
    expect(emoji).toBe(`${'a'.repeat(114)}.csv`);
  });

  it('re-trims a name whose cut ends in a dot or space', () => {
    expect(proposeFileName(`${'a'.repeat(115)} .bbbb`, 'csv')).toBe(`${'a'.repeat(115)}.csv`);
  });

  it.each([
    ['x.PDF', 'pdf', true],
    ['x.pdf.csv', 'csv', true],
    ['x.pdf.csv', 'pdf', false],
    ['x', 'csv', false],
    ['.x.csv', 'csv', false],
    ['x.csv ', 'csv', false],
    ['nul.csv', 'csv', false],
    ['Aux.tar.csv', 'csv', false],
    ['a?.csv', 'csv', false],
    [`${'a'.repeat(117)}.csv`, 'csv', false],
  ] as const)('native check: %j as %s → %s', (name, kind, ok) => {
    expect(isValidSaveName(name, kind)).toBe(ok);
  });
});

describe('CSV writer', () => {
  it('writes a BOM, CRLF rows, RFC 4180 quoting and guards formula starts', () => {
    const bytes = csvDocument([
      ['姓名', '学号', '备注'],
      ['王小明', 1001, 'a,b'],
      ['=SUM(A1)', '+86 139', 'say "hi"'],
      ['-x', '@home', 'two\r\nlines'],
      [-5, null, undefined],
    ]);
    expect(Array.from(bytes.subarray(0, 3))).toEqual([0xef, 0xbb, 0xbf]);
    expect(new TextDecoder().decode(bytes.subarray(3))).toBe(
      '姓名,学号,备注\r\n' +
        '王小明,1001,"a,b"\r\n' +
        "'=SUM(A1),'+86 139,\"say \"\"hi\"\"\"\r\n" +
        "'-x,'@home,\"two\r\nlines\"\r\n" +
        '-5,,\r\n',
    );
  });

  it('quotes a guarded cell that also needs quoting', () => {
    expect(new TextDecoder().decode(csvDocument([['=a,b']]).subarray(3))).toBe(`"'=a,b"\r\n`);
  });
});

describe('PDF check', () => {
  const enc = (s: string) => new TextEncoder().encode(s);
  it.each([
    ['%PDF-1.7\n...\n%%EOF\n', true],
    [`%PDF-1.7\n%%EOF${' '.repeat(1019)}`, true],
    [`%PDF-1.7\n%%EOF${' '.repeat(1020)}`, false],
    ['<html>%%EOF', false],
    ['%PDF-1.7 no end', false],
  ])('%#', (text, ok) => expect(looksLikePdf(enc(text))).toBe(ok));
});

describe('save flow', () => {
  let fake: FakeDevices;
  const csv = csvDocument([['a', 'b']]);
  const request = (over: Partial<SaveRequest> = {}): SaveRequest => ({
    make: async () => csv,
    filename: 'roster.csv',
    kind: 'csv',
    ...over,
  });
  beforeEach(() => {
    fake = new FakeDevices();
    setBridgeForTests(fake.bridge());
  });
  afterEach(() => setBridgeForTests(undefined));

  it('saves and checks the receipt against its own length and digest', async () => {
    fake.queuePanel('/out/roster.csv');
    const phases: string[] = [];
    const outcome = await saveDocument(request({ onPhase: (p) => phases.push(p) }));
    expect(outcome).toEqual({
      status: 'saved',
      name: 'roster.csv',
      byteLength: csv.length,
      sha256: createHash('sha256').update(csv).digest('hex'),
    });
    expect(phases).toEqual(['preparing', 'choosing', 'saving']);
    expect(fake.disk.get('/out/roster.csv')).toEqual(csv);
    expect(fake.calls.map((c) => c.name)).toEqual([
      'native_begin_file_operation',
      'native_select_save_target',
      'native_commit_save',
    ]);
    expect(Object.keys(fake.calls[1].args).sort()).toEqual(['filename', 'generation', 'kind', 'operationId']);
  });

  it('makes the document before any native call, and a refused document never opens a panel', async () => {
    const failing = await saveDocument(request({ make: async () => Promise.reject(new Error('network')) }));
    expect(failing.status).toBe('failed');
    const badPdf = await saveDocument(request({ kind: 'pdf', filename: 'r.pdf', make: async () => csv }));
    expect(badPdf).toEqual({ status: 'failed', messageKey: 'save.badPdf' });
    expect(fake.calls).toEqual([]);
  });

  it('a dismissed panel ends as cancelled, and the next save begins a new operation', async () => {
    fake.queuePanel(null);
    expect(await saveDocument(request())).toEqual({ status: 'cancelled' });
    expect(fake.currentFileOperation).toBeNull();
    fake.queuePanel('/out/b.csv');
    expect((await saveDocument(request())).status).toBe('saved');
    const ids = fake.calls.filter((c) => c.name === 'native_begin_file_operation').map((c) => c.args.operationId);
    expect(new Set(ids).size).toBe(2);
  });

  it('an existing file is refused with the native text and left unchanged', async () => {
    const before = new Uint8Array([1, 2, 3]);
    fake.disk.set('/out/roster.csv', before);
    fake.queuePanel('/out/roster.csv');
    expect(await saveDocument(request())).toEqual({
      status: 'exists',
      message: '目标已存在；请选择新文件名，应用不会覆盖已有文件',
    });
    expect(fake.disk.get('/out/roster.csv')).toBe(before);
    expect(fake.calls.some((c) => c.name === 'native_commit_save')).toBe(false);
  });

  it('a receipt that disagrees with the page digest is a mismatch', async () => {
    fake.tamperReceipt = true;
    fake.queuePanel('/out/x.csv');
    expect(await saveDocument(request())).toEqual({ status: 'mismatch', name: 'x.csv' });
  });

  it('leaving while the panel is open cancels the operation', async () => {
    const leave = new AbortController();
    const pending = saveDocument(request({ signal: leave.signal }));
    await until(() => fake.calls.some((c) => c.name === 'native_select_save_target'));
    leave.abort();
    expect(await pending).toEqual({ status: 'cancelled' });
    expect(fake.calls.map((c) => c.name)).toContain('native_cancel_file_operation');
    expect(fake.currentFileOperation).toBeNull();
  });

  it('runs one file operation at a time', async () => {
    const first = saveDocument(request());
    expect(await saveDocument(request())).toEqual({ status: 'busy' });
    fake.queuePanel(null);
    await first;
  });

  it('an empty document is refused before any call; a native refusal comes back as its error', async () => {
    expect(await saveDocument(request({ make: async () => new Uint8Array(0) }))).toEqual({
      status: 'failed',
      messageKey: 'save.tooLarge',
    });
    await fake.bridge().invoke('native_begin_file_operation', { operationId: crypto.randomUUID() });
    const outcome = await saveDocument(request());
    expect(outcome.status).toBe('failed');
    expect(outcome.status === 'failed' && outcome.error).toMatchObject({ text: '已有系统文件操作正在进行，请先完成或取消' });
  });
});
