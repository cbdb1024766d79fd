// Line icons drawn inline, so no icon font or image has to load.
export type IconName = 'overview' | 'teaching' | 'operations' | 'messages' | 'account' | 'empty';

const PATHS: Record<IconName, string> = {
  overview: 'M4 13h6V4H4zm10 7h6V4h-6zM4 20h6v-4H4z',
  teaching: 'M3 7l9-4 9 4-9 4zm4 2.5V15c0 1.7 2.2 3 5 3s5-1.3 5-3V9.5',
  operations: 'M4 20V9l8-5 8 5v11zm5 0v-6h6v6',
  messages: 'M4 5h16v11H8l-4 4z',
  account: 'M12 12a4 4 0 1 0 0-8 4 4 0 0 0 0 8zm-7 8c0-3.3 3.1-6 7-6s7 2.7 7 6',
  empty: 'M4 7h16v12H4zm0 0l2-3h12l2 3M9 12h6',
};

export function Icon({ name, className }: { name: IconName; className?: string }) {
  return (
    <svg
      className={className ? `rp-icon ${className}` : 'rp-icon'}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.8}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d={PATHS[name]} />
    </svg>
  );
}
