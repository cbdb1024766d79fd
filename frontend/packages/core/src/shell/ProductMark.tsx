// The product's mark, name and edition, as the top bar and the sign-in screen show them.
import { useI18n } from '../i18n';

export function ProductMark() {
  const { t } = useI18n();
  return (
    <>
      <span className="rp-topbar-mark" aria-hidden="true">
        Q
      </span>
      <span className="rp-topbar-title">{t('shell.product')}</span>
      <span className="rp-topbar-role">{t('shell.role')}</span>
    </>
  );
}
