import type { ReactNode } from 'react';

export type Tone = 'neutral' | 'ok' | 'warning' | 'error' | 'info';

/** The tone's modifier class under a base class; neutral is the base look. */
export function toneClass(base: string, tone: Tone): string {
  return tone === 'neutral' ? base : `${base} ${base}-${tone}`;
}

export interface BadgeProps {
  tone?: Tone;
  children: ReactNode;
  /** A fuller name when the visible text is terse (a bare count, say). */
  'aria-label'?: string;
}

export function Badge({ tone = 'neutral', children, 'aria-label': ariaLabel }: BadgeProps) {
  if (ariaLabel) {
    return (
      <span className={toneClass('rp-badge', tone)} role="img" aria-label={ariaLabel}>
        <span aria-hidden="true">{children}</span>
      </span>
    );
  }
  return <span className={toneClass('rp-badge', tone)}>{children}</span>;
}
