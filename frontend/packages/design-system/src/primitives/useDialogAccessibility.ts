import { useEffect, useRef, type RefObject } from 'react';

export interface DialogAccessibilityOptions {
  open: boolean;
  onClose: () => void;
  /** Where focus goes on opening; else the first focusable element, else the dialog itself. */
  initialFocusRef?: RefObject<HTMLElement | null>;
}

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  'iframe',
  '[contenteditable="true"]',
  '[tabindex]:not([tabindex="-1"])',
].join(',');

// Open dialogs, innermost last: only the innermost one traps focus and answers Escape, so a
// confirmation opened over a sheet does not fight the sheet for focus.
const openDialogs: HTMLElement[] = [];
const isTopmost = (dialog: HTMLElement) => openDialogs[openDialogs.length - 1] === dialog;

function focusableIn(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) => !el.hasAttribute('inert') && el.getAttribute('aria-hidden') !== 'true',
  );
}

// Modal behaviour for a dialog element: focus moves in on opening, Tab and Shift+Tab stay inside,
// Escape closes, and focus returns to where it was when the dialog closes or unmounts.
export function useDialogAccessibility(ref: RefObject<HTMLElement | null>, options: DialogAccessibilityOptions): void {
  const { open, initialFocusRef } = options;
  // The latest onClose without re-running the effect (callers pass a fresh arrow each render).
  const onCloseRef = useRef(options.onClose);
  onCloseRef.current = options.onClose;

  useEffect(() => {
    const dialog = ref.current;
    if (!open || !dialog) return;
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    openDialogs.push(dialog);

    const target = initialFocusRef?.current ?? focusableIn(dialog)[0] ?? dialog;
    if (target === dialog && !dialog.hasAttribute('tabindex')) dialog.setAttribute('tabindex', '-1');
    target.focus();

    const onKeyDown = (event: KeyboardEvent) => {
      if (!isTopmost(dialog)) return;
      if (event.key === 'Escape') {
        event.stopPropagation();
        event.preventDefault();
        onCloseRef.current();
        return;
      }
      if (event.key !== 'Tab') return;
      const items = focusableIn(dialog);
      if (items.length === 0) {
        event.preventDefault();
        dialog.focus();
        return;
      }
      const first = items[0];
      const last = items[items.length - 1];
      const active = document.activeElement;
      const inside = active instanceof Node && dialog.contains(active);
      if (event.shiftKey && (active === first || active === dialog || !inside)) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && (active === last || !inside)) {
        event.preventDefault();
        first.focus();
      }
    };
    // Focus that escapes by pointer or script is pulled back in.
    const onFocusIn = (event: FocusEvent) => {
      if (isTopmost(dialog) && event.target instanceof Node && !dialog.contains(event.target)) {
        (focusableIn(dialog)[0] ?? dialog).focus();
      }
    };
    dialog.addEventListener('keydown', onKeyDown);
    document.addEventListener('focusin', onFocusIn);
    return () => {
      dialog.removeEventListener('keydown', onKeyDown);
      document.removeEventListener('focusin', onFocusIn);
      const index = openDialogs.lastIndexOf(dialog);
      if (index >= 0) openDialogs.splice(index, 1);
      if (previous && previous.isConnected) previous.focus();
    };
  }, [open, ref, initialFocusRef]);
}
