import { Screen } from '@quillora/core';
import { EmptyState } from '@quillora/design-system';

export function OperationsScreen() {
  return (
    <Screen heading="校务">
      <EmptyState title="暂无校务信息" description="组织与班级、学生、教师、设备与治理信息会显示在这里。" />
    </Screen>
  );
}
