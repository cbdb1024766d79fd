import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppShell, applySystemTheme, type ShellScreen } from '@quillora/core';
import '@quillora/design-system';
import { AccountScreen } from './AccountScreen';
import { MessagesScreen } from './MessagesScreen';
import { OperationsScreen } from './OperationsScreen';
import { OverviewScreen } from './OverviewScreen';
import { TeachingScreen } from './TeachingScreen';

const screens: ShellScreen[] = [
  { id: 'overview', label: '概览', icon: 'overview', render: () => <OverviewScreen /> },
  { id: 'teaching', label: '教学', icon: 'teaching', render: () => <TeachingScreen /> },
  { id: 'operations', label: '校务', icon: 'operations', render: () => <OperationsScreen /> },
  { id: 'messages', label: '消息', icon: 'messages', render: () => <MessagesScreen /> },
  { id: 'account', label: '账户', icon: 'account', render: () => <AccountScreen /> },
];

applySystemTheme();
const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <AppShell title="Quillora 栖格" role="学校端" screens={screens} />
    </StrictMode>,
  );
}
