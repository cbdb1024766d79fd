import type { ReactNode } from 'react';
import { Icon, type IconName } from './Icon';

export interface EmptyStateProps {
  icon?: IconName;
  title: ReactNode;
  description?: ReactNode;
  action?: ReactNode;
}

export function EmptyState({ icon = 'empty', title, description, action }: EmptyStateProps) {
  return (
    <div className="rp-empty">
      <Icon name={icon} className="rp-empty-icon" />
      <p className="rp-empty-title">{title}</p>
      {description !== undefined ? <p className="rp-empty-description">{description}</p> : null}
      {action !== undefined ? <div>{action}</div> : null}
    </div>
  );
}
