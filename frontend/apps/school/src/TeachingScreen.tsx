import { EmptyState } from '@quillora/design-system';

export function TeachingScreen() {
  return (
    <section className="rp-stack" aria-labelledby="screen-heading">
      <h1 id="screen-heading" className="rp-page-heading">
        教学
      </h1>
      <div className="rp-card">
        <EmptyState title="暂无教学内容" description="课程、作业与批改进度会显示在这里。" />
      </div>
    </section>
  );
}
