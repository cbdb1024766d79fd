import { Screen } from '@quillora/core';
import { EmptyState } from '@quillora/design-system';

export function MessagesScreen() {
  return (
    <Screen heading="消息">
      <EmptyState title="暂无消息" description="新的通知与消息会显示在这里。" />
    </Screen>
  );
}
