// What the shell's live status region says: one progress line for the running work and short toasts.
// Any screen or flow may report; the region (AppShell) reads this store, so assistive technology hears it.
import { useSyncExternalStore } from 'react';

export type ToastTone = 'info' | 'ok' | 'warning' | 'error';

export interface Toast {
  id: number;
  text: string;
  tone: ToastTone;
}

export interface StatusState {
  progress: string | null;
  toasts: readonly Toast[];
}

const TOAST_MS = 6000;
let state: StatusState = { progress: null, toasts: [] };
let nextId = 1;
let progressOwner = 0;
const listeners = new Set<() => void>();

function set(next: StatusState): void {
  state = next;
  for (const l of listeners) l();
}

/** Shows a toast for a few seconds; returns a function that dismisses it early. */
export function showToast(text: string, tone: ToastTone = 'info'): () => void {
  const toast = { id: nextId++, text, tone };
  set({ ...state, toasts: [...state.toasts, toast] });
  const dismiss = () => {
    if (state.toasts.some((x) => x.id === toast.id)) {
      set({ ...state, toasts: state.toasts.filter((x) => x.id !== toast.id) });
    }
  };
  setTimeout(dismiss, TOAST_MS);
  return dismiss;
}

/** Sets the progress line; the returned function clears it, unless newer progress has replaced it. */
export function showProgress(text: string): () => void {
  const owner = ++progressOwner;
  set({ ...state, progress: text });
  return () => {
    if (progressOwner === owner) set({ ...state, progress: null });
  };
}

export function dismissToast(toastId: number): void {
  set({ ...state, toasts: state.toasts.filter((x) => x.id !== toastId) });
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useStatus(): StatusState {
  return useSyncExternalStore(subscribe, () => state);
}

/** Clears the progress line and every toast (a new session starts with a quiet region). */
export function resetStatus(): void {
  progressOwner += 1;
  set({ progress: null, toasts: [] });
}
