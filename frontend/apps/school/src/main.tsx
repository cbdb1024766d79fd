import { StrictMode, useState } from 'react';
import { createRoot } from 'react-dom/client';
import {
  AppShell,
  AuthScreen,
  SessionProvider,
  applySystemTheme,
  hasSystemHttp,
  loadCapabilities,
  t,
  useSession,
  type ScreenId,
  type ShellScreen,
} from '@quillora/core';
import '@quillora/design-system';
import { AccountScreen } from './AccountScreen';
import { MessagesScreen } from './MessagesScreen';
import { OperationsScreen } from './OperationsScreen';
import { OverviewScreen } from './OverviewScreen';
import { TeachingScreen } from './TeachingScreen';

// The screen shown stays above the sign-in switch, so signing in again after an expiry returns to it.
function SchoolApp() {
  const { view } = useSession();
  const [current, setCurrent] = useState<ScreenId>('overview');
  if (view.phase !== 'signedIn') return <AuthScreen />;
  const screens: ShellScreen[] = [
    {
      id: 'overview',
      labelKey: 'nav.overview',
      icon: 'overview',
      render: () => <OverviewScreen onOpenMessages={() => setCurrent('messages')} />,
    },
    { id: 'teaching', labelKey: 'nav.teaching', icon: 'teaching', render: () => <TeachingScreen /> },
    { id: 'operations', labelKey: 'nav.operations', icon: 'operations', render: () => <OperationsScreen /> },
    { id: 'messages', labelKey: 'nav.messages', icon: 'messages', render: () => <MessagesScreen /> },
    { id: 'account', labelKey: 'nav.account', icon: 'account', render: () => <AccountScreen /> },
  ];
  return <AppShell screens={screens} current={current} onNavigate={setCurrent} />;
}

const root = document.getElementById('root');
const unsupported = (window as { __QUILLORA_UNSUPPORTED__?: unknown }).__QUILLORA_UNSUPPORTED__;
if (root) {
  if (unsupported || !hasSystemHttp()) {
    // Outside the desktop app (or in an engine the probe turned away) there is no service to reach.
    const message = document.createElement('p');
    message.className = 'rp-empty-title';
    message.textContent = t('shell.openInApp');
    root.replaceChildren(message);
  } else {
    applySystemTheme();
    void loadCapabilities();
    createRoot(root).render(
      <StrictMode>
        <SessionProvider>
          <SchoolApp />
        </SessionProvider>
      </StrictMode>,
    );
  }
}
