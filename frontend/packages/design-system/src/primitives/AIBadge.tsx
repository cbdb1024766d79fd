import { Icon } from './Icon';

export interface AIBadgeProps {
  /** The visible text, from the caller's catalog; without it only the mark shows. */
  label?: string;
}

// Marks content a model wrote, so staff can tell it from what a person wrote.
export function AIBadge({ label }: AIBadgeProps) {
  return (
    <span className="rp-ai-badge">
      <Icon name="sparkle" />
      {label ? <span>{label}</span> : null}
    </span>
  );
}
