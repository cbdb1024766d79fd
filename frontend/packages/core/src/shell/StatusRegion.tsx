// The shell's polite live region: the running work's progress line and the toasts, read out as they change.
import { Button } from '@quillora/design-system';
import { useI18n } from '../i18n';
import { dismissToast, useStatus } from './status';

export function StatusRegion() {
  const { t } = useI18n();
  const { progress, toasts } = useStatus();
  return (
    <div className="rp-stack" role="status" aria-live="polite">
      {progress ? <p className="rp-toast">{progress}</p> : null}
      {toasts.map((toast) => (
        <div key={toast.id} className="rp-toast" data-tone={toast.tone}>
          <span>{toast.text}</span>
          <Button variant="ghost" size="sm" aria-label={t('common.dismiss')} icon="close" onClick={() => dismissToast(toast.id)} />
        </div>
      ))}
    </div>
  );
}
