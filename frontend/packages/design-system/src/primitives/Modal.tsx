import { useId, useRef, type ReactNode, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import { Icon } from './Icon';
import { useDialogAccessibility } from './useDialogAccessibility';

export interface DialogFrameProps {
  title: ReactNode;
  onClose: () => void;
  children?: ReactNode;
  footer?: ReactNode;
  initialFocusRef?: RefObject<HTMLElement | null>;
  /** Name of the close button; without it the dialog has no close button (Escape still closes). */
  closeLabel?: string;
  /** Classes of the dialog box: a centred modal or a sheet. */
  boxClass: string;
  overlayClass: string;
}

// The shared body of Modal and Sheet: an overlay, a labelled modal dialog, header, body, footer.
export function DialogFrame({
  title,
  onClose,
  children,
  footer,
  initialFocusRef,
  closeLabel,
  boxClass,
  overlayClass,
}: DialogFrameProps) {
  const ref = useRef<HTMLDivElement>(null);
  const titleId = useId();
  useDialogAccessibility(ref, { open: true, onClose, initialFocusRef });
  return createPortal(
    <div
      className={overlayClass}
      onMouseDown={(event) => {
        // A press on the scrim itself, not one that started inside the box, dismisses.
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div ref={ref} className={`rp-dialog ${boxClass}`} role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <div className="rp-dialog-header">
          <h2 className="rp-dialog-title" id={titleId}>
            {title}
          </h2>
          {closeLabel ? (
            <button type="button" className="rp-dialog-close" aria-label={closeLabel} onClick={onClose}>
              <Icon name="close" />
            </button>
          ) : null}
        </div>
        <div className="rp-dialog-body">{children}</div>
        {footer !== undefined ? <div className="rp-dialog-footer">{footer}</div> : null}
      </div>
    </div>,
    document.body,
  );
}

/** What Modal and Sheet take: the frame's own properties, with the dialog shown only while open. */
export type ModalProps = Omit<DialogFrameProps, 'boxClass' | 'overlayClass'> & { open: boolean };

export function Modal({ open, ...rest }: ModalProps) {
  if (!open) return null;
  return <DialogFrame {...rest} boxClass="rp-modal" overlayClass="rp-overlay" />;
}
