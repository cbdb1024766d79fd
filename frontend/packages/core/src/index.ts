export { AppShell, type ShellScreen } from './shell/AppShell';
export { Screen } from './shell/Screen';
export { applySystemTheme } from './shell/theme';
export { hasSystemHttp, nativeBridge, type NativeBridge } from './native';
export { useVisualViewport, useWideLayout, WIDE_LAYOUT_QUERY, type VisualViewportState } from './hooks/useVisualViewport';
