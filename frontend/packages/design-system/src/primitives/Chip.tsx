import type { MouseEvent, ReactNode } from 'react';
import { toneClass, type Tone } from './Badge';

export interface ChipProps {
  /** A chip with a click handler is a toggle button; `selected` is its pressed state. */
  selected?: boolean;
  tone?: Tone;
  onClick?: (event: MouseEvent<HTMLButtonElement>) => void;
  disabled?: boolean;
  children: ReactNode;
}

export function Chip({ selected, tone = 'neutral', onClick, disabled, children }: ChipProps) {
  const className = toneClass('rp-chip', tone);
  if (!onClick) {
    return <span className={className}>{children}</span>;
  }
  return (
    <button type="button" className={className} aria-pressed={selected ?? false} disabled={disabled} onClick={onClick}>
      {children}
    </button>
  );
}
