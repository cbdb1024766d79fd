export { AppShell, type ShellScreen } from './shell/AppShell';
export { applySystemTheme } from './shell/theme';
export { hasSystemHttp, nativeBridge, type NativeBridge } from './native';
