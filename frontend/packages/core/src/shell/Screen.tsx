import type { ReactNode } from 'react';

// One screen of the shell: its heading (and actions beside it), then its content.
export function Screen({
  heading,
  subtitle,
  actions,
  children,
}: {
  heading: string;
  subtitle?: ReactNode;
  actions?: ReactNode;
  children: ReactNode;
}) {
  return (
    <section className="rp-stack" aria-labelledby="screen-heading">
      <div className="rp-page-header">
        <div>
          <h1 id="screen-heading" className="rp-page-heading">
            {heading}
          </h1>
          {subtitle ? <p className="rp-page-subtitle">{subtitle}</p> : null}
        </div>
        {actions ? <div className="rp-row">{actions}</div> : null}
      </div>
      {children}
    </section>
  );
}
