import { useState, type ReactNode } from 'react';
import { Icon, type IconName } from '@quillora/design-system';

export interface ShellScreen {
  id: string;
  label: string;
  icon: IconName;
  render: () => ReactNode;
}

// Top bar, navigation (a side column from 1024px, a bottom bar below) and the current screen.
export function AppShell({ title, role, screens }: { title: string; role: string; screens: ShellScreen[] }) {
  const [current, setCurrent] = useState(screens[0].id);
  const screen = screens.find((s) => s.id === current) ?? screens[0];
  return (
    <div className="rp-shell">
      <header className="rp-topbar">
        <span className="rp-topbar-mark" aria-hidden="true">
          Q
        </span>
        <span className="rp-topbar-title">{title}</span>
        <span className="rp-topbar-role">{role}</span>
      </header>
      <nav className="rp-nav" aria-label="主导航">
        {screens.map((s) => (
          <button
            key={s.id}
            type="button"
            className="rp-nav-item"
            data-screen={s.id}
            aria-current={s.id === screen.id ? 'page' : undefined}
            onClick={() => setCurrent(s.id)}
          >
            <Icon name={s.icon} />
            <span>{s.label}</span>
          </button>
        ))}
      </nav>
      <main className="rp-main" data-screen={screen.id}>
        {screen.render()}
      </main>
    </div>
  );
}
