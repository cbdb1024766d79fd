import type { ReactNode } from 'react';

// One screen of the shell: its heading, then its content on a card.
export function Screen({ heading, children }: { heading: string; children: ReactNode }) {
  return (
    <section className="rp-stack" aria-labelledby="screen-heading">
      <h1 id="screen-heading" className="rp-page-heading">
        {heading}
      </h1>
      <div className="rp-card">{children}</div>
    </section>
  );
}
