// Finding eSCL scanners on the local network and reading one device's capabilities. The flow is a
// pure transition function (state, event) → (state, effects); `LanController` runs the effects over
// the LAN commands and feeds their answers back. A native session binds to the network once, so
// every discovery or typed address runs in a fresh session, and a failed step (which closes the
// session natively) resets the page to "find again".
import { NativeError } from '../auth/errors';
import { invoke, newId } from './bridge';

/** The code of a LAN command's rejection ({code, message}). */
export function lanErrorCodeOf(err: unknown): string | undefined {
  return err instanceof NativeError ? err.code : undefined;
}

/** A session ends natively 180 s after it began. */
export const SESSION_MS = 180_000;

export interface LanSession {
  operationId: string;
  generation: string;
  /** Monotonic page time (ms) at which the native session ends. */
  expiresAt: number;
}

export interface EsclSummary {
  makeAndModel: string;
  colorModes: string[];
  resolutions: number[];
  sources: ('platen' | 'feeder')[];
  /** Largest scan area in millimetres, when the document names one. */
  maxSizeMm?: { width: number; height: number };
}

export interface ProbeResult {
  xml: string;
  sha256: string;
  byteLength: number;
  summary: EsclSummary;
}

export interface LanDevice {
  ticket: string;
  name: string;
  address: string;
  port: number;
  source: 'bonjour' | 'manual';
  /** unverified until probed; a ticket serves one probe. */
  state: 'unverified' | 'probing' | 'probed' | 'failed';
  probe?: ProbeResult;
}

type Intent = { kind: 'discover' } | { kind: 'manual'; address: string };

export interface LanState {
  phase: 'idle' | 'beginning' | 'discovering' | 'targeting' | 'ready' | 'probing';
  session: LanSession | null;
  /** What runs once the fresh session has begun, and that begin's operation id. */
  pending: Intent | null;
  pendingId: string | null;
  devices: LanDevice[];
  truncated: boolean;
  /** The last step's refusal (a NativeError with its LanError code), shown through errorMessage. */
  error: unknown;
  /** The user cancelled the discovery. */
  cancelled: boolean;
  /** The list's session has ended (180 s, or a failed probe): its tickets no longer work. */
  stale: boolean;
  /** Set once a discovery or typed address has answered. */
  searched: boolean;
}

export const initialLanState: LanState = {
  phase: 'idle',
  session: null,
  pending: null,
  pendingId: null,
  devices: [],
  truncated: false,
  error: null,
  cancelled: false,
  stale: false,
  searched: false,
};

interface DeviceAnswer {
  ticket: string;
  name: string;
  address: string;
  port: number;
  source: 'bonjour' | 'manual';
}

export type LanEvent =
  | { type: 'discover' }
  | { type: 'manual'; address: string }
  | { type: 'probe'; ticket: string }
  | { type: 'cancel' }
  | { type: 'leave' }
  | { type: 'tick'; now: number }
  | { type: 'begun'; operationId: string; session: LanSession }
  | { type: 'found'; operationId: string; devices: DeviceAnswer[]; truncated: boolean }
  | { type: 'probed'; operationId: string; ticket: string; result: ProbeResult }
  | { type: 'failed'; operationId: string; step: 'begin' | 'find' | 'probe'; error: unknown; ticket?: string };

export type LanEffect =
  | { type: 'begin'; operationId: string }
  | { type: 'discover'; session: LanSession }
  | { type: 'manual'; session: LanSession; address: string }
  | { type: 'probe'; session: LanSession; ticket: string }
  | { type: 'cancel'; session: LanSession };

export interface Transition {
  state: LanState;
  effects: LanEffect[];
}

function busyPhase(phase: LanState['phase']): boolean {
  return phase === 'beginning' || phase === 'discovering' || phase === 'targeting' || phase === 'probing';
}

/**
 * The page's scanner flow. `makeId` gives fresh operation ids (never reused: the broker remembers
 * the last 128).
 */
export function lanTransition(state: LanState, event: LanEvent, makeId: () => string): Transition {
  const ours = (operationId: string) => state.session?.operationId === operationId;
  switch (event.type) {
    case 'discover':
    case 'manual': {
      if (busyPhase(state.phase)) return { state, effects: [] };
      const effects: LanEffect[] = [];
      // A session binds once: a second discovery, or a typed address after a discovery, needs a new one.
      if (state.session) effects.push({ type: 'cancel', session: state.session });
      const operationId = makeId();
      effects.push({ type: 'begin', operationId });
      const pending: Intent = event.type === 'discover' ? { kind: 'discover' } : { kind: 'manual', address: event.address };
      return { state: { ...initialLanState, phase: 'beginning', pending, pendingId: operationId }, effects };
    }
    case 'begun': {
      if (state.phase !== 'beginning' || !state.pending || state.pendingId !== event.operationId) {
        // A session nobody waits for any more: close it.
        return { state, effects: [{ type: 'cancel', session: event.session }] };
      }
      const intent = state.pending;
      return {
        state: {
          ...state,
          phase: intent.kind === 'discover' ? 'discovering' : 'targeting',
          session: event.session,
          pending: null,
          pendingId: null,
        },
        effects: [
          intent.kind === 'discover'
            ? { type: 'discover', session: event.session }
            : { type: 'manual', session: event.session, address: intent.address },
        ],
      };
    }
    case 'found': {
      if (!ours(event.operationId)) return { state, effects: [] };
      return {
        state: {
          ...state,
          phase: 'ready',
          devices: event.devices.map((d) => ({ ...d, state: 'unverified' })),
          truncated: event.truncated,
          error: null,
          searched: true,
        },
        effects: [],
      };
    }
    case 'probe': {
      const device = state.devices.find((d) => d.ticket === event.ticket);
      if (state.phase !== 'ready' || !state.session || state.stale || !device || device.state !== 'unverified') {
        return { state, effects: [] };
      }
      return {
        state: {
          ...state,
          phase: 'probing',
          error: null,
          devices: state.devices.map((d) => (d.ticket === event.ticket ? { ...d, state: 'probing' } : d)),
        },
        effects: [{ type: 'probe', session: state.session, ticket: event.ticket }],
      };
    }
    case 'probed': {
      if (!ours(event.operationId)) return { state, effects: [] };
      return {
        state: {
          ...state,
          phase: 'ready',
          devices: state.devices.map((d) =>
            d.ticket === event.ticket ? { ...d, state: 'probed', probe: event.result } : d,
          ),
        },
        effects: [],
      };
    }
    case 'failed': {
      if (event.step === 'begin') {
        if (state.phase !== 'beginning' || state.pendingId !== event.operationId) return { state, effects: [] };
        return { state: { ...state, phase: 'idle', pending: null, pendingId: null, error: event.error }, effects: [] };
      }
      if (!ours(event.operationId)) return { state, effects: [] };
      if (event.step === 'probe') {
        // The native side has closed the session: every ticket of this list is gone.
        return {
          state: {
            ...state,
            phase: 'idle',
            session: null,
            stale: true,
            error: event.error,
            devices: state.devices.map((d) => (d.ticket === event.ticket ? { ...d, state: 'failed' } : d)),
          },
          effects: [],
        };
      }
      const byUser = lanErrorCodeOf(event.error) === 'CANCELLED' && state.cancelled;
      return { state: { ...state, phase: 'idle', session: null, error: byUser ? null : event.error }, effects: [] };
    }
    case 'cancel': {
      if (state.phase === 'discovering' || state.phase === 'targeting') {
        // The discover then answers CANCELLED, which ends the phase.
        return {
          state: { ...state, cancelled: true },
          effects: state.session ? [{ type: 'cancel', session: state.session }] : [],
        };
      }
      if (state.phase === 'beginning') return { state: { ...initialLanState, cancelled: true }, effects: [] };
      return { state, effects: [] };
    }
    case 'leave':
      return { state: initialLanState, effects: state.session ? [{ type: 'cancel', session: state.session }] : [] };
    case 'tick': {
      if (!state.session || event.now < state.session.expiresAt) return { state, effects: [] };
      // The native session has ended, and its tickets with it.
      return {
        state: {
          ...state,
          phase: busyPhase(state.phase) ? state.phase : 'idle',
          session: busyPhase(state.phase) ? state.session : null,
          stale: state.devices.length > 0,
        },
        effects: [],
      };
    }
  }
}

// ───────────────────────────── Typed addresses ─────────────────────────────

/** The page's form check of a typed address: a private IPv4 address with an optional port. */
export function isPrivateAddress(text: string): boolean {
  if (text.length < 1 || text.length > 21 || text !== text.trim()) return false;
  const colon = text.lastIndexOf(':');
  const host = colon >= 0 ? text.slice(0, colon) : text;
  if (colon >= 0) {
    const port = text.slice(colon + 1);
    if (!/^[0-9]+$/.test(port) || Number(port) < 1 || Number(port) > 65535) return false;
  }
  const parts = host.split('.');
  if (parts.length !== 4 || !parts.every((p) => /^(0|[1-9][0-9]{0,2})$/.test(p) && Number(p) <= 255)) return false;
  const [a, b] = parts.map(Number);
  return a === 10 || (a === 172 && b >= 16 && b <= 31) || (a === 192 && b === 168);
}

// ───────────────────────────── eSCL capabilities ─────────────────────────────

function byLocalName(root: Element | Document, name: string): Element[] {
  return Array.from(root.getElementsByTagNameNS('*', name));
}

function textOf(el: Element | undefined): string {
  return (el?.textContent ?? '').trim();
}

/** Make and model, colour modes, resolutions, sources and largest area, read as text only. */
export function summarizeEscl(xml: string): EsclSummary | null {
  const doc = new DOMParser().parseFromString(xml, 'application/xml');
  if (doc.getElementsByTagName('parsererror').length > 0) return null;
  const root = doc.documentElement;
  if (!root || root.localName !== 'ScannerCapabilities') return null;
  const unique = <T,>(xs: T[]) => Array.from(new Set(xs));
  const colorModes = unique(byLocalName(doc, 'ColorMode').map((e) => textOf(e)).filter(Boolean));
  const resolutions = unique(
    byLocalName(doc, 'XResolution')
      .map((e) => Number(textOf(e)))
      .filter((n) => Number.isInteger(n) && n > 0),
  ).sort((a, b) => a - b);
  const sources: EsclSummary['sources'] = [];
  if (byLocalName(doc, 'Platen').length > 0) sources.push('platen');
  if (byLocalName(doc, 'Adf').length > 0) sources.push('feeder');
  // Sizes are in 1/300 inch.
  const widths = byLocalName(doc, 'MaxWidth').map((e) => Number(textOf(e))).filter((n) => n > 0);
  const heights = byLocalName(doc, 'MaxHeight').map((e) => Number(textOf(e))).filter((n) => n > 0);
  const toMm = (v: number) => Math.round((v / 300) * 25.4);
  return {
    makeAndModel: textOf(byLocalName(doc, 'MakeAndModel')[0]),
    colorModes,
    resolutions,
    sources,
    maxSizeMm:
      widths.length && heights.length ? { width: toMm(Math.max(...widths)), height: toMm(Math.max(...heights)) } : undefined,
  };
}

// ───────────────────────────── The runner ─────────────────────────────

export interface LanCapabilities {
  scanSupported: boolean;
  protocols: string[];
  limitations: string[];
}

export async function lanCapabilities(): Promise<LanCapabilities> {
  const c = await invoke<{ scanSupported?: unknown; protocols?: unknown; limitations?: unknown }>(
    'native_lan_capabilities',
    {},
  );
  const texts = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
  return { scanSupported: c.scanSupported === true, protocols: texts(c.protocols), limitations: texts(c.limitations) };
}

const WATCHER_SETTLE_MS = 200;
const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Runs the flow's effects over the LAN commands; `now` is the page's monotonic clock. */
export class LanController {
  private state: LanState = initialLanState;
  private readonly listeners = new Set<() => void>();
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private readonly now: () => number = () => performance.now(),
    private readonly makeId: () => string = newId,
  ) {}

  getState = (): LanState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  dispatch = (event: LanEvent): void => {
    const { state, effects } = lanTransition(this.state, event, this.makeId);
    if (state !== this.state) {
      this.state = state;
      this.armExpiry();
      for (const l of this.listeners) l();
    }
    // One transition's effects run in order: a cancel must have closed the old session before the
    // next begin asks for a new one. The old session's network watcher stops at its next 50 ms round,
    // after the cancel has answered; binding the new session before that answers BUSY, so the begin
    // waits out a few rounds.
    if (effects.length > 0) {
      void (async () => {
        for (const [i, effect] of effects.entries()) {
          await this.run(effect);
          if (effect.type === 'cancel' && i < effects.length - 1) await sleep(WATCHER_SETTLE_MS);
        }
      })();
    }
  };

  private armExpiry(): void {
    clearTimeout(this.timer);
    const session = this.state.session;
    if (!session) return;
    this.timer = setTimeout(() => this.dispatch({ type: 'tick', now: this.now() }), Math.max(0, session.expiresAt - this.now()));
  }

  private async run(effect: LanEffect): Promise<void> {
    switch (effect.type) {
      case 'begin': {
        try {
          const r = await invoke<{ generation: string; remainingMs: number }>('native_lan_begin', {
            operationId: effect.operationId,
          });
          const remaining = typeof r.remainingMs === 'number' ? Math.min(r.remainingMs, SESSION_MS) : SESSION_MS;
          this.dispatch({
            type: 'begun',
            operationId: effect.operationId,
            session: { operationId: effect.operationId, generation: r.generation, expiresAt: this.now() + remaining },
          });
        } catch (err) {
          this.dispatch({ type: 'failed', operationId: effect.operationId, step: 'begin', error: err });
        }
        return;
      }
      case 'discover':
      case 'manual': {
        const { operationId, generation } = effect.session;
        try {
          const r =
            effect.type === 'discover'
              ? await invoke<{ devices: DeviceAnswer[]; truncated: boolean }>('native_lan_discover', { operationId, generation })
              : await invoke<{ devices: DeviceAnswer[]; truncated: boolean }>('native_lan_manual_target', {
                  operationId,
                  generation,
                  address: effect.address,
                });
          this.dispatch({ type: 'found', operationId, devices: r.devices, truncated: r.truncated === true });
        } catch (err) {
          this.dispatch({ type: 'failed', operationId, step: 'find', error: err });
        }
        return;
      }
      case 'probe': {
        const { operationId, generation } = effect.session;
        try {
          const r = await invoke<{ xml: string; sha256: string; byteLength: number }>('native_lan_probe', {
            operationId,
            generation,
            ticket: effect.ticket,
          });
          const summary = summarizeEscl(r.xml);
          if (!summary) {
            // The document passed the native checks but is no capability document.
            await this.cancelQuietly(effect.session);
            const error = new NativeError('native_lan_probe', { code: 'INVALID_CAPABILITIES', message: '' });
            this.dispatch({ type: 'failed', operationId, step: 'probe', error, ticket: effect.ticket });
            return;
          }
          this.dispatch({
            type: 'probed',
            operationId,
            ticket: effect.ticket,
            result: { xml: r.xml, sha256: r.sha256, byteLength: r.byteLength, summary },
          });
        } catch (err) {
          this.dispatch({ type: 'failed', operationId, step: 'probe', error: err, ticket: effect.ticket });
        }
        return;
      }
      case 'cancel':
        await this.cancelQuietly(effect.session);
        return;
    }
  }

  private async cancelQuietly(session: LanSession): Promise<void> {
    try {
      await invoke<boolean>('native_lan_cancel', { operationId: session.operationId, generation: session.generation });
    } catch {
      // Gone already: nothing to close.
    }
  }

  /** Leaving the panel: the open session is cancelled and the timer stops. */
  dispose(): void {
    this.dispatch({ type: 'leave' });
    clearTimeout(this.timer);
  }
}
