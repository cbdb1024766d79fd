// Arrow keys, Home and End move between the tabs of a tab list and choose the one reached,
// as a tab list is expected to behave; Tab itself leaves the list.
import type { KeyboardEvent } from 'react';

export function onTabListKeyDown(event: KeyboardEvent<HTMLElement>): void {
  const tabs = [...event.currentTarget.querySelectorAll<HTMLElement>('[role="tab"]:not([disabled])')];
  const at = tabs.indexOf(document.activeElement as HTMLElement);
  if (at < 0 || tabs.length === 0) return;
  const rtl = getComputedStyle(event.currentTarget).direction === 'rtl';
  let next: number;
  switch (event.key) {
    case 'ArrowRight':
      next = rtl ? at - 1 : at + 1;
      break;
    case 'ArrowLeft':
      next = rtl ? at + 1 : at - 1;
      break;
    case 'Home':
      next = 0;
      break;
    case 'End':
      next = tabs.length - 1;
      break;
    default:
      return;
  }
  event.preventDefault();
  const tab = tabs[(next + tabs.length) % tabs.length];
  tab.focus();
  tab.click();
}
