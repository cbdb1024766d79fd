// Light or dark: by default the desktop's appearance (prefers-color-scheme), or the user's own choice,
// kept in localStorage. The tokens switch on data-theme="dark" on the root element.
import { useSyncExternalStore } from 'react';

export type ThemeChoice = 'system' | 'light' | 'dark';
export const THEME_CHOICES: readonly ThemeChoice[] = ['system', 'light', 'dark'];

const STORAGE_KEY = 'quillora.theme';
const QUERY = '(prefers-color-scheme: dark)';

let choice: ThemeChoice = readStored();
const listeners = new Set<() => void>();

function readStored(): ThemeChoice {
  try {
    const stored = localStorage.getItem(STORAGE_KEY);
    return (THEME_CHOICES as readonly string[]).includes(stored ?? '') ? (stored as ThemeChoice) : 'system';
  } catch {
    return 'system';
  }
}

function systemIsDark(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia(QUERY).matches;
}

function apply(root: HTMLElement = document.documentElement): void {
  const dark = choice === 'dark' || (choice === 'system' && systemIsDark());
  root.dataset.theme = dark ? 'dark' : 'light';
}

/** Applies the theme now and follows the desktop's changes while the choice is 跟随系统. */
export function applySystemTheme(root: HTMLElement = document.documentElement): () => void {
  apply(root);
  if (typeof window.matchMedia !== 'function') return () => {};
  const media = window.matchMedia(QUERY);
  const onChange = () => apply(root);
  media.addEventListener('change', onChange);
  const unsubscribe = subscribeTheme(onChange);
  return () => {
    media.removeEventListener('change', onChange);
    unsubscribe();
  };
}

export function getThemeChoice(): ThemeChoice {
  return choice;
}

export function setThemeChoice(next: ThemeChoice): void {
  choice = next;
  try {
    if (next === 'system') localStorage.removeItem(STORAGE_KEY);
    else localStorage.setItem(STORAGE_KEY, next);
  } catch {
    // Storage refused: the choice still holds for this run.
  }
  apply();
  for (const l of listeners) l();
}

function subscribeTheme(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useThemeChoice(): [ThemeChoice, (next: ThemeChoice) => void] {
  return [useSyncExternalStore(subscribeTheme, getThemeChoice), setThemeChoice];
}
