// Saving a document the user places with the system save panel, and the one-at-a-time file lock
// that image picking shares. The document is made, checked and hashed before any native call, so
// the user never chooses a location for a document that then fails. Saves never overwrite: the
// native side refuses an existing name and the page then offers a new choice.
import { useSyncExternalStore } from 'react';
import { bytesToBase64, invoke, newId, sha256Hex } from './bridge';

export type SaveKind = 'csv' | 'pdf';

/** Native limits of a saved document (the file capability record gives the same numbers). */
export const MAX_FILE_BYTES = 33_554_432;
const MAX_NAME_BYTES = 120;

/** The texts the native file commands answer that the page acts on (the rest are shown as they come). */
export const FILE_TEXT = {
  targetExists: '目标已存在；请选择新文件名，应用不会覆盖已有文件',
  selectionCancelled: '文件选择已取消',
  selectionEnded: '文件选择已取消或过期',
  notCurrent: '文件操作已取消、过期或不属于当前代际',
} as const;

// ───────────────────────────── Names ─────────────────────────────

const FORBIDDEN = new Set(['/', '\\', ':', '<', '>', '"', '|', '?', '*']);

function isControl(cp: number): boolean {
  return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f);
}

function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

function isReservedStem(stem: string): boolean {
  const s = stem.replace(/[a-z]/g, (c) => c.toUpperCase());
  if (s === 'CON' || s === 'PRN' || s === 'AUX' || s === 'NUL') return true;
  return s.length === 4 && (s.startsWith('COM') || s.startsWith('LPT')) && s[3] >= '1' && s[3] <= '9';
}

/** The native save-name check, so a proposal is known to pass before the panel opens. */
export function isValidSaveName(name: string, kind: SaveKind): boolean {
  if (utf8Length(name) > MAX_NAME_BYTES) return false;
  if (!name.includes('.') || name.startsWith('.')) return false;
  if (name.endsWith('.') || name.endsWith(' ')) return false;
  if (isReservedStem(name.slice(0, name.indexOf('.')))) return false;
  for (const ch of name) {
    if (isControl(ch.codePointAt(0)!) || FORBIDDEN.has(ch)) return false;
  }
  return name.replace(/[A-Z]/g, (c) => c.toLowerCase()).endsWith(`.${kind}`);
}

function trimDotsAndSpaces(text: string): string {
  return text.replace(/^[. ]+/, '').replace(/[. ]+$/, '');
}

/**
 * A file name the save panel proposes for `base` ("学生名单-三年级2班-2026-12-18"): forbidden
 * characters become "-", control characters go, no leading or trailing dot or space, no reserved
 * device stem, the kind's extension, and at most 120 UTF-8 bytes cut between characters.
 */
export function proposeFileName(base: string, kind: SaveKind): string {
  let stem = '';
  for (const ch of base) {
    const cp = ch.codePointAt(0)!;
    if (isControl(cp)) continue;
    stem += FORBIDDEN.has(ch) ? '-' : ch;
  }
  stem = trimDotsAndSpaces(stem);
  if (stem === '') stem = 'Quillora';
  const firstStem = stem.includes('.') ? stem.slice(0, stem.indexOf('.')) : stem;
  if (isReservedStem(firstStem)) stem = `${firstStem}_${stem.slice(firstStem.length)}`;

  const budget = MAX_NAME_BYTES - utf8Length(`.${kind}`);
  if (utf8Length(stem) > budget) {
    let cut = '';
    let used = 0;
    for (const ch of stem) {
      const n = utf8Length(ch);
      if (used + n > budget) break;
      cut += ch;
      used += n;
    }
    stem = trimDotsAndSpaces(cut) || 'Quillora';
  }
  return `${stem}.${kind}`;
}

// ───────────────────────────── Documents ─────────────────────────────

export type CsvCell = string | number | null | undefined;

const NEEDS_QUOTES = /[",\r\n]/;
const QUOTE = /"/g;

function csvCell(cell: CsvCell): string {
  if (cell === null || cell === undefined) return '';
  // A number cannot run as a formula; a text that starts like one gets a leading quote mark.
  if (typeof cell === 'number') return String(cell);
  const first = cell.charCodeAt(0);
  const text = first === 0x3d || first === 0x2b || first === 0x2d || first === 0x40 ? `'${cell}` : cell;
  return NEEDS_QUOTES.test(text) ? `"${text.replace(QUOTE, '""')}"` : text;
}

/** A CSV document: UTF-8 with a byte order mark (spreadsheets in zh-CN need it), CRLF, RFC 4180 quoting. */
export function csvDocument(rows: readonly (readonly CsvCell[])[]): Uint8Array {
  let text = '\ufeff';
  for (const row of rows) {
    for (let i = 0; i < row.length; i += 1) text += (i ? ',' : '') + csvCell(row[i]);
    text += '\r\n';
  }
  const body = new TextEncoder().encode(text);
  return new Uint8Array(body.buffer, body.byteOffset, body.byteLength);
}

const PDF_HEAD = [0x25, 0x50, 0x44, 0x46, 0x2d]; // %PDF-
const PDF_EOF = [0x25, 0x25, 0x45, 0x4f, 0x46]; // %%EOF

/** A PDF starts with %PDF- and has %%EOF within its last 1 KiB (stricter than the native 2 KiB window). */
export function looksLikePdf(bytes: Uint8Array): boolean {
  if (bytes.length < PDF_HEAD.length + PDF_EOF.length) return false;
  if (!PDF_HEAD.every((b, i) => bytes[i] === b)) return false;
  const from = Math.max(PDF_HEAD.length, bytes.length - 1024);
  for (let end = bytes.length; end - PDF_EOF.length >= from; end--) {
    if (PDF_EOF.every((b, i) => bytes[end - PDF_EOF.length + i] === b)) return true;
  }
  return false;
}

// ───────────────────────────── The one file operation ─────────────────────────────

let busy = false;
const busyListeners = new Set<() => void>();

function setBusy(next: boolean): void {
  busy = next;
  for (const l of busyListeners) l();
}

/** Takes the app's one file operation slot; false when another save or pick holds it. */
export function acquireFileSlot(): boolean {
  if (busy) return false;
  setBusy(true);
  return true;
}

export function releaseFileSlot(): void {
  if (busy) setBusy(false);
}

/** True while a save or an image pick runs: other save and pick buttons wait, disabled. */
export function useFileOperationBusy(): boolean {
  return useSyncExternalStore(
    (l) => {
      busyListeners.add(l);
      return () => busyListeners.delete(l);
    },
    () => busy,
    () => busy,
  );
}

/** The text of a native refusal (a file command rejects with a bare text). */
export function nativeText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err && typeof err === 'object') {
    const e = err as { text?: unknown; raw?: unknown; message?: unknown };
    if (typeof e.text === 'string') return e.text;
    if (typeof e.raw === 'string') return e.raw;
    if (typeof e.message === 'string') return e.message;
  }
  return String(err);
}

export interface FileOperation {
  operationId: string;
  generation: string;
}

export async function beginFileOperation(): Promise<FileOperation> {
  const operationId = newId();
  const answer = await invoke<{ operationId: string; generation: string }>('native_begin_file_operation', {
    operationId,
  });
  return { operationId, generation: answer.generation };
}

export async function cancelFileOperation(op: FileOperation): Promise<void> {
  try {
    await invoke<boolean>('native_cancel_file_operation', { ...op });
  } catch {
    // The operation has ended one way or another; nothing is left to undo.
  }
}

// ───────────────────────────── Save flow ─────────────────────────────

export type SavePhase = 'preparing' | 'choosing' | 'saving';

export type SaveOutcome =
  | { status: 'saved'; name: string; byteLength: number; sha256: string }
  | { status: 'cancelled' }
  /** The chosen name exists; nothing was written and a new choice may be offered. */
  | { status: 'exists'; message: string }
  /** The receipt disagrees with the page's own length or digest. */
  | { status: 'mismatch'; name: string }
  /** The document was refused before any native call (a catalog key), or a step failed (its error). */
  | { status: 'failed'; messageKey?: string; error?: unknown }
  | { status: 'busy' };

export interface SaveRequest {
  /** Makes the document; it runs before any native call. */
  make: (signal: AbortSignal) => Promise<Uint8Array>;
  /** The proposed name, already through `proposeFileName`. */
  filename: string;
  kind: SaveKind;
  /** Leaving the screen aborts: a begun operation is cancelled. */
  signal?: AbortSignal;
  onPhase?: (phase: SavePhase) => void;
}

function aborted(signal: AbortSignal | undefined): boolean {
  return signal?.aborted === true;
}

/** Checks a made document against the native content rules the page can see. */
export function documentProblem(bytes: Uint8Array, kind: SaveKind): string | null {
  if (bytes.length === 0 || bytes.length > MAX_FILE_BYTES) return 'save.tooLarge';
  if (kind === 'pdf' && !looksLikePdf(bytes)) return 'save.badPdf';
  return null;
}

/** Begin → select target → commit → compare; every end releases the file slot. */
export async function saveDocument(req: SaveRequest): Promise<SaveOutcome> {
  if (!acquireFileSlot()) return { status: 'busy' };
  const local = new AbortController();
  const onAbort = () => local.abort();
  req.signal?.addEventListener('abort', onAbort);
  let op: FileOperation | null = null;
  let committing = false;
  try {
    req.onPhase?.('preparing');
    let bytes: Uint8Array;
    try {
      bytes = await req.make(local.signal);
    } catch (err) {
      return aborted(req.signal) ? { status: 'cancelled' } : { status: 'failed', error: err };
    }
    const problem = documentProblem(bytes, req.kind);
    if (problem) return { status: 'failed', messageKey: problem };
    const [digest, contentBase64] = [await sha256Hex(bytes), bytesToBase64(bytes)];
    if (aborted(req.signal)) return { status: 'cancelled' };

    op = await beginFileOperation();
    const current = op;
    // Leaving while the panel is open ends the operation; the select then answers its refusal.
    const cancelOnAbort = () => {
      if (!committing) void cancelFileOperation(current);
    };
    local.signal.addEventListener('abort', cancelOnAbort);
    if (aborted(req.signal)) {
      await cancelFileOperation(op);
      return { status: 'cancelled' };
    }

    req.onPhase?.('choosing');
    const selection = await invoke<{ status: string; ticket: string | null; name: string | null }>(
      'native_select_save_target',
      { ...op, filename: req.filename, kind: req.kind },
    );
    if (selection.status !== 'selected' || typeof selection.ticket !== 'string') return { status: 'cancelled' };
    if (aborted(req.signal)) {
      await cancelFileOperation(op);
      return { status: 'cancelled' };
    }

    req.onPhase?.('saving');
    committing = true;
    const receipt = await invoke<{ name: string; byteLength: number; sha256: string }>('native_commit_save', {
      ...op,
      ticket: selection.ticket,
      contentBase64,
    });
    if (receipt.byteLength !== bytes.length || receipt.sha256 !== digest) {
      return { status: 'mismatch', name: receipt.name };
    }
    return { status: 'saved', name: receipt.name, byteLength: receipt.byteLength, sha256: receipt.sha256 };
  } catch (err) {
    const text = nativeText(err);
    if (aborted(req.signal) && op && !committing) return { status: 'cancelled' };
    if (text === FILE_TEXT.targetExists) return { status: 'exists', message: text };
    return { status: 'failed', error: err };
  } finally {
    req.signal?.removeEventListener('abort', onAbort);
    releaseFileSlot();
  }
}
