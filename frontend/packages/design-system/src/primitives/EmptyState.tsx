import { Icon } from './Icon';

export function EmptyState({ title, description }: { title: string; description: string }) {
  return (
    <div className="rp-empty" role="status">
      <Icon name="empty" className="rp-empty-icon" />
      <p className="rp-empty-title">{title}</p>
      <p>{description}</p>
    </div>
  );
}
