// The inbox and its unread count, shared by the nav badge and the Messages screen. Push is not
// available on this platform, so the store polls while the page is visible (every 60 s) and once
// when the window regains focus; it stops when nobody is subscribed.
import { useEffect, useSyncExternalStore } from 'react';
import { apiJson } from '../http/client';

export const POLL_MS = 60_000;

export interface InboxItem {
  id: string;
  from: { id: string; name: string };
  subject: string;
  preview: string;
  sentAt: string;
  read: boolean;
}

export interface InboxAnswer {
  items: InboxItem[];
  unreadCount: number;
}

export type InboxStatus = 'loading' | 'empty' | 'error' | 'ready';

export interface InboxSnapshot {
  status: InboxStatus;
  items: InboxItem[];
  unreadCount: number;
  error?: unknown;
}

function parseItem(value: unknown): InboxItem {
  const o = value as Record<string, unknown> | null;
  const from = o?.from as Record<string, unknown> | null | undefined;
  if (
    !o ||
    typeof o.id !== 'string' ||
    !from ||
    typeof from.id !== 'string' ||
    typeof from.name !== 'string' ||
    typeof o.subject !== 'string' ||
    typeof o.preview !== 'string' ||
    typeof o.sentAt !== 'string' ||
    typeof o.read !== 'boolean'
  ) {
    throw new Error('malformed message');
  }
  return {
    id: o.id,
    from: { id: from.id, name: from.name },
    subject: o.subject,
    preview: o.preview,
    sentAt: o.sentAt,
    read: o.read,
  };
}

export function parseInboxAnswer(json: unknown): InboxAnswer {
  const o = json as Record<string, unknown> | null;
  if (!o || !Array.isArray(o.items) || typeof o.unreadCount !== 'number' || o.unreadCount < 0) {
    throw new Error('malformed inbox');
  }
  return { items: o.items.map(parseItem), unreadCount: o.unreadCount };
}

let parse: (json: unknown) => InboxAnswer = parseInboxAnswer;
let snapshot: InboxSnapshot = { status: 'loading', items: [], unreadCount: 0 };
const listeners = new Set<() => void>();
let subscribers = 0;
let timer: ReturnType<typeof setInterval> | undefined;
let inflight: AbortController | undefined;
let generation = 0;

/** Lets the app's own answer guard replace the built-in one. */
export function setInboxParser(next: (json: unknown) => InboxAnswer): void {
  parse = next;
}

function publish(next: InboxSnapshot): void {
  snapshot = next;
  for (const listener of [...listeners]) listener();
}

function newest(items: InboxItem[]): string | undefined {
  let best: string | undefined;
  for (const item of items) if (best === undefined || item.sentAt > best) best = item.sentAt;
  return best;
}

/** Merges newer items over the known ones, newest first. */
function merge(known: InboxItem[], fresh: InboxItem[]): InboxItem[] {
  const byId = new Map(known.map((item) => [item.id, item]));
  for (const item of fresh) byId.set(item.id, item);
  return [...byId.values()].sort((a, b) => (a.sentAt < b.sentAt ? 1 : a.sentAt > b.sentAt ? -1 : 0));
}

/** One poll; a poll still running is left alone rather than doubled. */
export async function refreshInbox(): Promise<void> {
  if (inflight) return;
  const mine = generation;
  const controller = new AbortController();
  inflight = controller;
  const hasData = snapshot.status === 'ready' || snapshot.status === 'empty';
  const since = hasData ? newest(snapshot.items) : undefined;
  if (!hasData) publish({ ...snapshot, status: 'loading', error: undefined });
  try {
    const answer = await apiJson({
      path: '/api/messages',
      query: { folder: 'inbox', since },
      signal: controller.signal,
      parse: (json) => parse(json),
    });
    if (mine !== generation) return;
    const items = since === undefined ? answer.items : merge(snapshot.items, answer.items);
    publish({ status: items.length === 0 ? 'empty' : 'ready', items, unreadCount: answer.unreadCount });
  } catch (error) {
    if (mine !== generation) return;
    // A failed poll keeps what is shown; only a first load turns into the error state.
    if (!hasData) publish({ status: 'error', items: [], unreadCount: 0, error });
  } finally {
    if (inflight === controller) inflight = undefined;
  }
}

/** Marks a message read here, after the service has been told. */
export function markInboxRead(id: string): void {
  const item = snapshot.items.find((i) => i.id === id);
  if (!item || item.read) return;
  publish({
    ...snapshot,
    items: snapshot.items.map((i) => (i.id === id ? { ...i, read: true } : i)),
    unreadCount: Math.max(0, snapshot.unreadCount - 1),
  });
}

/** Forgets everything (sign-out, expiry). */
export function resetInbox(): void {
  generation += 1;
  inflight?.abort();
  inflight = undefined;
  publish({ status: 'loading', items: [], unreadCount: 0 });
}

function visible(): boolean {
  return typeof document === 'undefined' || document.visibilityState !== 'hidden';
}

const onFocus = () => {
  void refreshInbox();
};

function startPolling(): void {
  timer = setInterval(() => {
    if (visible()) void refreshInbox();
  }, POLL_MS);
  window.addEventListener('focus', onFocus);
  void refreshInbox();
}

function stopPolling(): void {
  if (timer !== undefined) clearInterval(timer);
  timer = undefined;
  window.removeEventListener('focus', onFocus);
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function useInbox(): InboxSnapshot & { retry(): void } {
  useEffect(() => {
    subscribers += 1;
    if (subscribers === 1) startPolling();
    return () => {
      subscribers -= 1;
      if (subscribers === 0) stopPolling();
    };
  }, []);
  const current = useSyncExternalStore(subscribe, () => snapshot);
  return { ...current, retry: () => void refreshInbox() };
}
