// The signed-out window: the restore splash and each restore outcome, then sign-in by password or by
// SMS code. Every sign-in carries the user's consent to the current terms and privacy policy.
import type { ReactNode } from 'react';
import { Button, Card, Icon } from '@quillora/design-system';
import { useI18n } from '../i18n';
import { ProductMark } from '../shell/ProductMark';
import { StatusRegion } from '../shell/StatusRegion';
import { useSession } from './session';
import { SignInForm } from './SignInForm';

export function AuthScreen() {
  const { t } = useI18n();
  const session = useSession();
  const { view } = session;
  let body: ReactNode;
  switch (view.phase) {
    case 'restoring':
      body = (
        <p className="rp-page-subtitle" role="status">
          {t('auth.restoring')}
        </p>
      );
      break;
    // Both keep what is saved and offer 重试, or a way on without it.
    case 'keyringLocked':
    case 'offline': {
      const locked = view.phase === 'keyringLocked';
      body = (
        <div className="rp-stack">
          <p role="alert">{t(locked ? 'auth.keyringLocked' : 'auth.offline')}</p>
          <div className="rp-row">
            <Button variant="primary" icon="refresh" onClick={session.retry}>
              {t('common.retry')}
            </Button>
            <Button variant="secondary" onClick={locked ? session.continueWithoutSaving : session.useOtherAccount}>
              {t(locked ? 'auth.continueWithoutSaving' : 'auth.useOtherAccount')}
            </Button>
          </div>
        </div>
      );
      break;
    }
    default:
      body = (
        <>
          {view.phase === 'signedOut' && view.notice ? (
            <div className="rp-banner rp-banner-warning" role="alert">
              <Icon name="info" />
              <span>{t(view.notice)}</span>
              {view.canRetry ? (
                <Button variant="secondary" size="sm" icon="refresh" onClick={session.retry}>
                  {t('common.retry')}
                </Button>
              ) : null}
            </div>
          ) : null}
          <SignInForm />
        </>
      );
  }
  return (
    <main className="rp-main" data-screen="auth">
      <div className="rp-stack">
        <header className="rp-row">
          <ProductMark />
        </header>
        <h1 className="rp-page-heading">{t('auth.title')}</h1>
        <Card>{body}</Card>
      </div>
      {/* What the last session left to say (an account deletion's date, for one) stays readable here. */}
      <StatusRegion />
    </main>
  );
}
