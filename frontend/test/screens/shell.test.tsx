import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { SchoolApp } from '../../apps/school/src/SchoolApp';
import { ErrorBoundary } from '../../packages/core/src/shell/ErrorBoundary';
import { FIXTURE, type FakeNative } from '../fakes/native';
import { renderInSession, setUp, tearDown, UNREAD, until } from './harness';

let fake: FakeNative;
afterEach(() => tearDown(fake));

const mainScreen = () => document.querySelector('main')?.getAttribute('data-screen');

describe('app shell', () => {
  it('shows the school, marks the current nav item and badges unread messages', async () => {
    fake = setUp({ signedIn: true });
    renderInSession(<SchoolApp />);
    await until(() => mainScreen() === 'overview', 'overview');
    expect(screen.getByText('示范学校')).toBeTruthy();
    expect(document.querySelector('[role="status"][aria-live="polite"]')).not.toBeNull();

    const nav = document.querySelector('nav')!;
    expect(nav.querySelector('[data-screen="overview"]')!.getAttribute('aria-current')).toBe('page');
    const unread = FIXTURE.messages.filter((m) => !m.read).length;
    await until(() => screen.queryByLabelText(`${unread} 条未读`) !== null, 'unread badge');

    fireEvent.click(nav.querySelector('[data-screen="account"]')!);
    expect(mainScreen()).toBe('account');
    expect(nav.querySelector('[data-screen="account"]')!.getAttribute('aria-current')).toBe('page');
    expect(nav.querySelector('[data-screen="overview"]')!.hasAttribute('aria-current')).toBe(false);
  });

  it('asks to sign in again after a 401 mid-work and returns to the same screen', async () => {
    fake = setUp({ signedIn: true });
    renderInSession(<SchoolApp />);
    await until(() => mainScreen() === 'overview', 'overview');
    fireEvent.click(document.querySelector('nav [data-screen="messages"]')!);
    await until(() => screen.queryByText(UNREAD.subject) !== null, 'message list');

    // The token dies on the server; the next call answers 401.
    fake.service.liveTokens.delete(FIXTURE.accounts.admin.token);
    fireEvent.click(screen.getByRole('tab', { name: '已发送' }));
    await until(() => screen.queryByRole('dialog') !== null, 'expiry dialog');
    expect(screen.getByRole('dialog').textContent).toContain('登录已过期，请重新登录');

    fireEvent.click(screen.getByRole('button', { name: '重新登录' }));
    await until(() => document.querySelector('[data-screen="auth"] input[name="account"]') !== null, 'sign-in form');
    await until(() => document.querySelector('a[target="_blank"]') !== null, 'legal links');
    fake.service.liveTokens.add(FIXTURE.accounts.admin.token);
    fireEvent.change(document.querySelector('input[name="account"]')!, { target: { value: 'admin' } });
    fireEvent.change(document.querySelector('input[name="password"]')!, { target: { value: 'quillora-dev' } });
    fireEvent.click(document.querySelector('input[name="consent"]')!);
    fireEvent.click(screen.getByRole('button', { name: '登录' }));
    await until(() => mainScreen() === 'messages', 'back on messages');
  });

  it('tells the user when the sign-in could not be remembered', async () => {
    fake = setUp();
    fake.vault.putFails = true;
    renderInSession(<SchoolApp />);
    await until(() => document.querySelector('a[target="_blank"]') !== null, 'form');
    fireEvent.change(document.querySelector('input[name="account"]')!, { target: { value: 'admin' } });
    fireEvent.change(document.querySelector('input[name="password"]')!, { target: { value: 'quillora-dev' } });
    fireEvent.click(document.querySelector('input[name="consent"]')!);
    fireEvent.click(screen.getByRole('button', { name: '登录' }));
    await until(() => screen.queryByText('已登录，但无法在本机记住登录状态') !== null, 'banner');
    expect(mainScreen()).toBe('overview');
  });

  it('a screen that fails to draw shows its own error and reloads on request', async () => {
    fake = setUp();
    let fail = true;
    function Flaky() {
      if (fail) throw new Error('draw failed');
      return <p>drawn</p>;
    }
    const quiet = [console.error, console.warn];
    console.error = console.warn = () => undefined;
    try {
      render(
        <div>
          <ErrorBoundary>
            <Flaky />
          </ErrorBoundary>
          <p>sibling</p>
        </div>,
      );
      expect(screen.getByText('此页面出错了')).toBeTruthy();
      expect(screen.getByText('sibling')).toBeTruthy();
      fail = false;
      fireEvent.click(screen.getByRole('button', { name: '重新加载此页' }));
      expect(screen.getByText('drawn')).toBeTruthy();
    } finally {
      [console.error, console.warn] = quiet;
    }
  });
});
