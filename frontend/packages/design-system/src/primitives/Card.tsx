import { useId, type ReactNode } from 'react';

export interface CardProps {
  title?: ReactNode;
  actions?: ReactNode;
  children?: ReactNode;
  as?: 'section' | 'article' | 'div';
  className?: string;
}

export function Card({ title, actions, children, as: Tag = 'section', className }: CardProps) {
  const titleId = useId();
  const hasHeader = title !== undefined || actions !== undefined;
  return (
    <Tag
      className={className ? `rp-card ${className}` : 'rp-card'}
      aria-labelledby={title !== undefined && Tag !== 'div' ? titleId : undefined}
    >
      {hasHeader ? (
        <div className="rp-card-header">
          {title !== undefined ? (
            <h2 className="rp-card-title" id={titleId}>
              {title}
            </h2>
          ) : null}
          {actions !== undefined ? <div className="rp-card-actions">{actions}</div> : null}
        </div>
      ) : null}
      <div>{children}</div>
    </Tag>
  );
}
