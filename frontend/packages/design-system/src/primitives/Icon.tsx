// Line icons drawn inline, so no icon font or image file has to load. An icon is decorative unless
// it gets a label; then it is an image with that name.
export type IconName =
  | 'back'
  | 'next'
  | 'overview'
  | 'teaching'
  | 'operations'
  | 'messages'
  | 'account'
  | 'close'
  | 'search'
  | 'plus'
  | 'download'
  | 'upload'
  | 'scanner'
  | 'check'
  | 'warning'
  | 'error'
  | 'info'
  | 'refresh'
  | 'print'
  | 'share'
  | 'export'
  | 'edit'
  | 'trash'
  | 'chevron-down'
  | 'sparkle'
  | 'empty';

const PATHS: Record<IconName, string> = {
  back: 'M15 5l-7 7 7 7',
  next: 'M9 5l7 7-7 7',
  overview: 'M4 13h6V4H4zm10 7h6V4h-6zM4 20h6v-4H4z',
  teaching: 'M3 7l9-4 9 4-9 4zm4 2.5V15c0 1.7 2.2 3 5 3s5-1.3 5-3V9.5',
  operations: 'M4 20V9l8-5 8 5v11zm5 0v-6h6v6',
  messages: 'M4 5h16v11H8l-4 4z',
  account: 'M12 12a4 4 0 1 0 0-8 4 4 0 0 0 0 8zm-7 8c0-3.3 3.1-6 7-6s7 2.7 7 6',
  close: 'M6 6l12 12M18 6L6 18',
  search: 'M10.5 17a6.5 6.5 0 1 0 0-13 6.5 6.5 0 0 0 0 13zM15.5 15.5L20 20',
  plus: 'M12 5v14M5 12h14',
  download: 'M12 4v11m-4.5-4.5L12 15l4.5-4.5M5 20h14',
  upload: 'M12 16V5m-4.5 4.5L12 5l4.5 4.5M5 20h14',
  scanner: 'M4 13h16v6H4zm2-9h12l2 9M8 16h2',
  check: 'M5 12.5l4.5 4.5L19 7.5',
  warning: 'M12 4l9 16H3zm0 6v4m0 3v.01',
  error: 'M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18zm0-13v5m0 3v.01',
  info: 'M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18zm0-10v6m0-9v.01',
  refresh: 'M19 8a7.5 7.5 0 1 0 .5 6M19 3.5V8h-4.5',
  print: 'M7 9V4h10v5M7 17H4v-8h16v8h-3M7 14h10v6H7z',
  share: 'M18 8a2.5 2.5 0 1 0 0-5 2.5 2.5 0 0 0 0 5zM6 14.5a2.5 2.5 0 1 0 0-5 2.5 2.5 0 0 0 0 5zm12 6.5a2.5 2.5 0 1 0 0-5 2.5 2.5 0 0 0 0 5zM8.2 10.8l7.6-4.1m-7.6 6.6l7.6 4.1',
  export: 'M14 4h6v6m0-6l-9 9M18 14v6H4V6h6',
  edit: 'M4 20h4L19 9l-4-4L4 16zm9-13l4 4',
  trash: 'M4 7h16M9 7V4h6v3m-8 0l1 13h8l1-13',
  'chevron-down': 'M6 9l6 6 6-6',
  sparkle: 'M12 3l1.8 5.2L19 10l-5.2 1.8L12 17l-1.8-5.2L5 10l5.2-1.8zM18.5 16l.7 1.8 1.8.7-1.8.7-.7 1.8-.7-1.8-1.8-.7 1.8-.7z',
  empty: 'M4 7h16v12H4zm0 0l2-3h12l2 3M9 12h6',
};

export interface IconProps {
  name: IconName;
  /** Accessible name; without it the icon is hidden from assistive technology. */
  label?: string;
  className?: string;
}

export function Icon({ name, label, className }: IconProps) {
  // Back and next carry their own classes so right-to-left pages can mirror them.
  const classes = ['rp-icon'];
  if (name === 'back') classes.push('rp-icon-back');
  if (name === 'next') classes.push('rp-icon-next');
  if (className) classes.push(className);
  return (
    <svg
      className={classes.join(' ')}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.8}
      strokeLinecap="round"
      strokeLinejoin="round"
      focusable="false"
      {...(label ? { role: 'img', 'aria-label': label } : { 'aria-hidden': true })}
    >
      <path d={PATHS[name]} />
    </svg>
  );
}
