import { useSyncExternalStore } from 'react';

/** The width from which the shell puts the navigation in a side column (the sheet's breakpoint). */
export const WIDE_LAYOUT_QUERY = '(min-width: 1024px)';

export interface VisualViewportState {
  /** The visible area in CSS pixels: shrinks when an on-screen keyboard or pinch zoom covers part. */
  width: number;
  height: number;
  /** True from 1024px: side-column navigation and the three-pane layout's full form. */
  wide: boolean;
}

const SERVER_STATE: VisualViewportState = { width: 1024, height: 768, wide: true };

let current: VisualViewportState | undefined;
const listeners = new Set<() => void>();
let detach: (() => void) | undefined;

function measure(): VisualViewportState {
  const vv = window.visualViewport;
  const width = vv ? vv.width : window.innerWidth;
  const height = vv ? vv.height : window.innerHeight;
  const wide = typeof window.matchMedia === 'function' ? window.matchMedia(WIDE_LAYOUT_QUERY).matches : width >= 1024;
  return { width, height, wide };
}

// One measurement for every reader; the root's --rp-vvh (a hundredth of the visible height) lets
// sheets and modals fit above an on-screen keyboard, as `var(--rp-vvh, 1vh)`.
function update(): void {
  const next = measure();
  document.documentElement.style.setProperty('--rp-vvh', `${next.height / 100}px`);
  if (current && current.width === next.width && current.height === next.height && current.wide === next.wide) return;
  current = next;
  for (const listener of listeners) listener();
}

function attach(): () => void {
  const vv = window.visualViewport;
  const media = typeof window.matchMedia === 'function' ? window.matchMedia(WIDE_LAYOUT_QUERY) : undefined;
  vv?.addEventListener('resize', update);
  window.addEventListener('resize', update);
  media?.addEventListener('change', update);
  return () => {
    vv?.removeEventListener('resize', update);
    window.removeEventListener('resize', update);
    media?.removeEventListener('change', update);
  };
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  if (!detach) {
    detach = attach();
    update();
  }
  return () => {
    listeners.delete(listener);
    if (listeners.size === 0 && detach) {
      detach();
      detach = undefined;
    }
  };
}

function snapshot(): VisualViewportState {
  if (!current) {
    current = measure();
    document.documentElement.style.setProperty('--rp-vvh', `${current.height / 100}px`);
  }
  return current;
}

export function useVisualViewport(): VisualViewportState {
  return useSyncExternalStore(subscribe, snapshot, () => SERVER_STATE);
}

/** Only the 1024px switch, for components that re-render on nothing else. */
export function useWideLayout(): boolean {
  return useSyncExternalStore(
    subscribe,
    () => snapshot().wide,
    () => SERVER_STATE.wide,
  );
}
