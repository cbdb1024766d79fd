import type { ReactNode, RefObject } from 'react';
import { DialogFrame } from './Modal';

export interface SheetProps {
  open: boolean;
  title: ReactNode;
  onClose: () => void;
  children?: ReactNode;
  footer?: ReactNode;
  /** Slides in from the inline end (a side panel) or from the bottom. */
  side?: 'end' | 'bottom';
  initialFocusRef?: RefObject<HTMLElement | null>;
  closeLabel?: string;
}

export function Sheet({ open, side = 'end', ...rest }: SheetProps) {
  if (!open) return null;
  return (
    <DialogFrame {...rest} boxClass={`rp-sheet rp-sheet-${side}`} overlayClass={`rp-overlay rp-overlay-${side}`} />
  );
}
