// The shell's polite live region: the running work's progress line and the toasts, read out as they change.
import { Button } from '@quillora/design-system';
import { useI18n } from '../i18n';
import { dismissToast, useStatus } from './status';

export function StatusRegion() {
  const { t } = useI18n();
  const { progress, toasts } = useStatus();
  return (
    // The region stays in the page even when quiet, so what later appears in it is announced.
    // One floating panel holds the lines, so several never pile up on one spot.
    <div role="status" aria-live="polite">
      {progress || toasts.length > 0 ? (
        <div className="rp-toast rp-stack">
          {progress ? <p>{progress}</p> : null}
          {toasts.map((toast) => (
            <div key={toast.id} className="rp-row" data-tone={toast.tone}>
              <span>{toast.text}</span>
              <Button
                variant="ghost"
                size="sm"
                aria-label={t('common.dismiss')}
                icon="close"
                onClick={() => dismissToast(toast.id)}
              />
            </div>
          ))}
        </div>
      ) : null}
    </div>
  );
}
