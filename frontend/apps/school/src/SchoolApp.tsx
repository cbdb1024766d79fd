import { useState } from 'react';
import { AppShell, AuthScreen, useSession, type ScreenId, type ShellScreen } from '@quillora/core';
import { AccountScreen } from './AccountScreen';
import { MessagesScreen } from './MessagesScreen';
import { OperationsScreen } from './OperationsScreen';
import { OverviewScreen } from './OverviewScreen';
import { TeachingScreen } from './TeachingScreen';

// The screen shown stays above the sign-in switch, so signing in again after an expiry returns to it.
export function SchoolApp() {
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
