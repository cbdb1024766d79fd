// The signed-in window: top bar, navigation (a side column from 1024px, a bottom bar below), the current
// screen inside its own error boundary, the sign-in banners, the expiry dialog and the live status region.
import { useState, type ReactNode } from 'react';
import { Button, Icon, Modal, type IconName } from '@quillora/design-system';
import { useSession } from '../auth/session';
import { useI18n } from '../i18n';
import { formatCount } from '../i18n/formatters';
import { useInbox } from '../stores/inboxStore';
import { ErrorBoundary } from './ErrorBoundary';
import { ProductMark } from './ProductMark';
import { StatusRegion } from './StatusRegion';

export type ScreenId = 'overview' | 'teaching' | 'operations' | 'messages' | 'account';

export interface ShellScreen {
  id: ScreenId;
  /** Catalog key of the nav label. */
  labelKey: string;
  icon: IconName;
  render: () => ReactNode;
}

export function AppShell({
  screens,
  current,
  onNavigate,
}: {
  screens: ShellScreen[];
  current: ScreenId;
  onNavigate: (id: ScreenId) => void;
}) {
  const { t } = useI18n();
  const session = useSession();
  const inbox = useInbox();
  const [bannerHidden, setBannerHidden] = useState(false);
  const screen = screens.find((s) => s.id === current) ?? screens[0];
  const signedIn = session.view.phase === 'signedIn' ? session.view : undefined;
  const unread = inbox.unreadCount;

  return (
    <div className="rp-shell">
      <header className="rp-topbar">
        <ProductMark />
        {signedIn ? <span className="rp-topbar-school">{signedIn.identity.schoolName}</span> : null}
      </header>
      <nav className="rp-nav" aria-label={t('nav.label')}>
        {screens.map((s) => (
          <button
            key={s.id}
            type="button"
            className="rp-nav-item"
            data-screen={s.id}
            aria-current={s.id === screen.id ? 'page' : undefined}
            onClick={() => onNavigate(s.id)}
          >
            <Icon name={s.icon} />
            <span className="rp-nav-label">{t(s.labelKey)}</span>
            {s.id === 'messages' && unread > 0 ? (
              <span className="rp-nav-badge" role="img" aria-label={t('nav.unread', { count: formatCount(unread) })}>
                <span aria-hidden="true">{formatCount(unread)}</span>
              </span>
            ) : null}
          </button>
        ))}
      </nav>
      <main className="rp-main" data-screen={screen.id}>
        {signedIn?.notRemembered && !bannerHidden ? (
          <div className="rp-banner rp-banner-warning" role="note">
            <Icon name="warning" />
            <span>{t('auth.notRemembered')}</span>
            <Button variant="ghost" size="sm" onClick={() => setBannerHidden(true)}>
              {t('common.dismiss')}
            </Button>
          </div>
        ) : null}
        <ErrorBoundary key={screen.id}>{screen.render()}</ErrorBoundary>
      </main>
      <StatusRegion />
      <Modal
        open={session.expired}
        title={t('auth.expired')}
        onClose={session.acknowledgeExpiry}
        footer={
          <Button variant="primary" onClick={session.acknowledgeExpiry}>
            {t('auth.signInAgain')}
          </Button>
        }
      >
        <p>{t('auth.expiredDetail')}</p>
      </Modal>
    </div>
  );
}
