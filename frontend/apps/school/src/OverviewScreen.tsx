import { EmptyState } from '@quillora/design-system';

export function OverviewScreen() {
  return (
    <section className="rp-stack" aria-labelledby="screen-heading">
      <h1 id="screen-heading" className="rp-page-heading">
        概览
      </h1>
      <div className="rp-card">
        <EmptyState title="暂无概览数据" description="登录后，这里会显示学校的整体情况。" />
      </div>
    </section>
  );
}
