// One per screen: a fault while drawing a screen shows "此页面出错了" with "重新加载此页" there,
// and the shell and the other screens go on working.
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { Button, EmptyState } from '@quillora/design-system';
import { t } from '../i18n';

interface Props {
  children: ReactNode;
}

export class ErrorBoundary extends Component<Props, { failed: boolean; attempt: number }> {
  state = { failed: false, attempt: 0 };

  static getDerivedStateFromError(): Partial<{ failed: boolean }> {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    // Kept for the developer's console; the user sees the screen's own message.
    console.warn('screen failed', error, info.componentStack);
  }

  private reload = () => this.setState((s) => ({ failed: false, attempt: s.attempt + 1 }));

  render() {
    if (this.state.failed) {
      return (
        <div role="alert">
          <EmptyState
            icon="error"
            title={t('shell.screenFailed')}
            action={
              <Button variant="secondary" icon="refresh" onClick={this.reload}>
                {t('shell.reloadScreen')}
              </Button>
            }
          />
        </div>
      );
    }
    // A new key remounts the screen, so it loads afresh.
    return <ErrorBoundaryContent key={this.state.attempt}>{this.props.children}</ErrorBoundaryContent>;
  }
}

function ErrorBoundaryContent({ children }: { children: ReactNode }) {
  return <>{children}</>;
}
