import { Screen } from '@quillora/core';
import { EmptyState } from '@quillora/design-system';

export function OverviewScreen() {
  return (
    <Screen heading="概览">
      <EmptyState title="暂无概览数据" description="登录后，这里会显示学校的整体情况。" />
    </Screen>
  );
}
