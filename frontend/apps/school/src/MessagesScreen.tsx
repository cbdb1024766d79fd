import { EmptyState } from '@quillora/design-system';

export function MessagesScreen() {
  return (
    <section className="rp-stack" aria-labelledby="screen-heading">
      <h1 id="screen-heading" className="rp-page-heading">
        消息
      </h1>
      <div className="rp-card">
        <EmptyState title="暂无消息" description="新的通知与消息会显示在这里。" />
      </div>
    </section>
  );
}
