import { DialogFrame, type ModalProps } from './Modal';

export interface SheetProps extends ModalProps {
  /** Slides in from the inline end (a side panel) or from the bottom. */
  side?: 'end' | 'bottom';
}

export function Sheet({ open, side = 'end', ...rest }: SheetProps) {
  if (!open) return null;
  return (
    <DialogFrame {...rest} boxClass={`rp-sheet rp-sheet-${side}`} overlayClass={`rp-overlay rp-overlay-${side}`} />
  );
}
