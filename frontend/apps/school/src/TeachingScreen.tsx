import { Screen } from '@quillora/core';
import { EmptyState } from '@quillora/design-system';

export function TeachingScreen() {
  return (
    <Screen heading="教学">
      <EmptyState title="暂无教学内容" description="课程、作业与批改进度会显示在这里。" />
    </Screen>
  );
}
