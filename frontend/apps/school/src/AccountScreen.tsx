import { Screen } from '@quillora/core';
import { EmptyState } from '@quillora/design-system';

export function AccountScreen() {
  return (
    <Screen heading="账户">
      <EmptyState title="尚未登录" description="登录后可在这里管理账户与会话。" />
    </Screen>
  );
}
