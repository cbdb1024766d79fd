import { EmptyState } from '@quillora/design-system';

export function AccountScreen() {
  return (
    <section className="rp-stack" aria-labelledby="screen-heading">
      <h1 id="screen-heading" className="rp-page-heading">
        账户
      </h1>
      <div className="rp-card">
        <EmptyState title="尚未登录" description="登录后可在这里管理账户与会话。" />
      </div>
    </section>
  );
}
