import { EmptyState } from '@quillora/design-system';

export function OperationsScreen() {
  return (
    <section className="rp-stack" aria-labelledby="screen-heading">
      <h1 id="screen-heading" className="rp-page-heading">
        校务
      </h1>
      <div className="rp-card">
        <EmptyState title="暂无校务信息" description="组织与班级、学生、教师、设备与治理信息会显示在这里。" />
      </div>
    </section>
  );
}
