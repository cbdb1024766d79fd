import { act, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { AccountScreen } from '../../apps/school/src/AccountScreen';
import { MessagesScreen } from '../../apps/school/src/MessagesScreen';
import { OverviewScreen } from '../../apps/school/src/OverviewScreen';
import { AuthScreen } from '../../packages/core/src/auth/AuthScreen';
import { AppShell } from '../../packages/core/src/shell/AppShell';
import { loadCapabilities } from '../../packages/core/src/native/capabilities';
import { refreshInbox } from '../../packages/core/src/stores/inboxStore';
import { formatDate } from '../../packages/core/src/i18n/formatters';
import { enablePseudoLocale, hardCodedTexts } from '../../packages/core/src/i18n/pseudo';
import { FIXTURE, type FakeNative } from '../fakes/native';
import { PLAIN_BODY, READ, renderInSession, requestsTo, SCREEN_DATA, setUp, tearDown, UNREAD, until } from './harness';

let fake: FakeNative;
afterEach(() => tearDown(fake));

const PRINT_OFF = '打印：本平台暂未启用，请先保存为 PDF 再用 PDF 阅读器打印';
const EXPORT_OFF = '导出到其他应用：本平台暂未启用';
const SHARE_OFF = '分享：本平台暂未启用';

/** Signs in through the vault record, so the screens' calls carry the admin's token. */
async function signedIn(ui: React.ReactNode) {
  fake = setUp({ signedIn: true });
  await loadCapabilities();
  renderInSession(<Gate>{ui}</Gate>);
  await until(() => document.querySelector('[data-testid="ready"]') !== null, 'signed in');
}

import { useSession } from '../../packages/core/src/auth/session';
function Gate({ children }: { children: React.ReactNode }) {
  const { view } = useSession();
  return view.phase === 'signedIn' ? <div data-testid="ready">{children}</div> : null;
}

describe('print, export and share', () => {
  it.each([
    ['the capability records say supported:false', (_f: FakeNative) => undefined],
    [
      'the capability calls fail',
      (f: FakeNative) => {
        f.failNext.set('native_print_capabilities', 'boom');
        f.failNext.set('native_export_capabilities', { code: 'internal' });
        f.failNext.set('native_share_capabilities', 'boom');
      },
    ],
  ])('stay disabled with their texts when %s', async (_name, arrange) => {
    fake = setUp({ signedIn: true });
    arrange(fake);
    await loadCapabilities();
    renderInSession(<Gate><OverviewScreen /></Gate>);
    await until(() => screen.queryByText(PRINT_OFF) !== null, 'actions');
    for (const text of [PRINT_OFF, EXPORT_OFF, SHARE_OFF]) {
      const button = screen.getByText(text).closest('button')!;
      expect(button.disabled).toBe(true);
    }
    expect(fake.calls.some((c) => /print_settings|commit_print|export_begin|share_begin/.test(c.name))).toBe(false);
  });
});

describe('Overview', () => {
  it('draws counts, today, the trend and score bands from the service', async () => {
    await signedIn(<OverviewScreen />);
    await until(() => screen.queryByText('412') !== null, 'counts');
    expect(screen.getByText('今日作业')).toBeTruthy();
    expect(screen.getByText('近 14 天作业提交率')).toBeTruthy();
    expect(screen.getByText('成绩分布')).toBeTruthy();
    expect(screen.getByRole('button', { name: '保存概览报告（PDF）' })).toBeTruthy();
  });

  it.each([
    ['not an object', []],
    ['a missing count', { ...SCREEN_DATA.overview, counts: { students: 1, teachers: 2 } }],
    ['a rate above 1', { ...SCREEN_DATA.overview, trend: [{ date: '2026-12-18T00:00:00Z', rate: 7 }] }],
    ['a bad time', { ...SCREEN_DATA.overview, asOf: 'yesterday' }],
  ])('shows an error state with 重试 for a malformed answer (%s), then recovers', async (_name, bad) => {
    fake = setUp({ signedIn: true });
    fake.service.on('GET', '/api/overview', () => ({ status: 200, json: bad }));
    renderInSession(<Gate><OverviewScreen /></Gate>);
    await until(() => screen.queryByText('服务器返回的数据无法识别') !== null || screen.queryByText('加载失败') !== null, 'error');
    fake.service.on('GET', '/api/overview', () => ({ status: 200, json: SCREEN_DATA.overview }));
    fireEvent.click(screen.getByRole('button', { name: '重试' }));
    await until(() => screen.queryByText('412') !== null, 'recovered');
  });

  it('shows 暂无数据 for a school with nothing in it', async () => {
    fake = setUp({ signedIn: true });
    fake.service.on('GET', '/api/overview', () => ({
      status: 200,
      json: { ...SCREEN_DATA.overview, counts: { students: 0, teachers: 0, classes: 0 } },
    }));
    renderInSession(<Gate><OverviewScreen /></Gate>);
    await until(() => screen.queryByText('暂无数据') !== null, 'empty');
  });
});

describe('Messages', () => {
  it('opens a message as plain text and marks it read', async () => {
    await signedIn(<MessagesScreen />);
    await until(() => screen.queryByText(UNREAD.subject) !== null, 'list');
    fireEvent.click(screen.getByText(UNREAD.subject));
    await until(() => screen.queryByText(/请按时提交/) !== null, 'body');
    // Markup in a body is text, never elements.
    const article = screen.getByRole('article');
    expect(article.querySelector('b')).toBeNull();
    expect(article.textContent).toContain('<b>请按时提交</b>');
    await until(() => requestsTo(fake, 'POST', `/api/messages/${UNREAD.id}/read`).length === 1, 'marked read');
  });

  it('shows new mail found by the inbox poll in the open inbox', async () => {
    await signedIn(<MessagesScreen />);
    await until(() => screen.queryByText(UNREAD.subject) !== null, 'list');
    const fresh = { ...UNREAD, id: 'm-new', subject: '新的通知', sentAt: '2027-01-05T08:00:00Z' };
    fake.service.on('GET', '/api/messages', () => ({
      status: 200,
      json: { items: [fresh, ...FIXTURE.messages], unreadCount: 9 },
    }));
    await act(() => refreshInbox());
    await until(() => screen.queryByText('新的通知') !== null, 'new mail listed');
  });

  it('does not mark an already read message again', async () => {
    await signedIn(<MessagesScreen />);
    await until(() => screen.queryByText(READ.subject) !== null, 'list');
    fireEvent.click(screen.getByText(READ.subject));
    await until(() => screen.queryByText(PLAIN_BODY) !== null, 'body');
    expect(requestsTo(fake, 'POST', `/api/messages/${READ.id}/read`)).toHaveLength(0);
  });

  it('sends a notice to the chosen audience after checking the form', async () => {
    await signedIn(<MessagesScreen />);
    fireEvent.click(screen.getByRole('button', { name: '写通知' }));
    const dialog = await screen.findByRole('dialog');
    await until(() => within(dialog).queryByText('三年级2班') !== null, 'audience');
    fireEvent.change(dialog.querySelector('input[name="subject"]')!, { target: { value: '期末安排' } });
    fireEvent.change(dialog.querySelector('textarea[name="body"]')!, { target: { value: '下周考试' } });
    fireEvent.click(within(dialog).getByRole('button', { name: '发送' }));
    await until(() => within(dialog).queryByText('请选择发送对象') !== null, 'audience required');
    expect(requestsTo(fake, 'POST', '/api/messages')).toHaveLength(0);

    fireEvent.click(within(dialog).getByLabelText('三年级2班'));
    fireEvent.click(within(dialog).getByRole('button', { name: '发送' }));
    await until(() => requestsTo(fake, 'POST', '/api/messages').length === 1, 'sent');
    expect(requestsTo(fake, 'POST', '/api/messages')[0].json()).toEqual({
      subject: '期末安排',
      body: '下周考试',
      audience: { classIds: ['c32'], teacherIds: [], allStaff: false },
    });
    await until(() => screen.queryByRole('dialog') === null, 'closed');
  });
});

describe('Account', () => {
  it('lists every capability record with its limitations and the push fallback', async () => {
    await signedIn(<AccountScreen />);
    await until(() => screen.queryByText('本机功能') !== null, 'features');
    for (const name of ['file', 'print', 'export', 'share', 'lan', 'push']) {
      expect(document.querySelector(`[data-capability="${name}"]`)).not.toBeNull();
    }
    expect(screen.getByText('推送：本平台不支持，已改为定时刷新')).toBeTruthy();
    expect(screen.getByText('macOS 系统打印候选尚未完成原生面板拦截验收，暂未启用')).toBeTruthy();
    expect(screen.getByText('只读能力候选，不提交扫描作业')).toBeTruthy();
    expect(screen.getByText('2.1.1')).toBeTruthy();
    expect(screen.getByText('https://api.quillora.school')).toBeTruthy();
  });

  it('saves a new display name and switches theme and language', async () => {
    await signedIn(<AccountScreen />);
    await until(() => document.querySelector('input[name="displayName"]') !== null, 'profile');
    fireEvent.change(document.querySelector('input[name="displayName"]')!, { target: { value: '王校长' } });
    fireEvent.click(screen.getByRole('button', { name: '保存' }));
    await until(() => requestsTo(fake, 'PATCH', '/api/account').length === 1, 'patched');
    expect(requestsTo(fake, 'PATCH', '/api/account')[0].json()).toEqual({ displayName: '王校长' });

    fireEvent.click(screen.getByLabelText('深色'));
    expect(document.documentElement.dataset.theme).toBe('dark');
    expect(window.localStorage.getItem('quillora.theme')).toBe('dark');
    fireEvent.click(screen.getByLabelText('跟随系统'));
    expect(window.localStorage.getItem('quillora.theme')).toBeNull();

    fireEvent.change(document.querySelector('select[name="locale"]')!, { target: { value: 'en' } });
    await until(() => screen.queryByText('Sign out') !== null, 'English');
  });

  it('deletes the account only after the typed confirmation, then signs out', async () => {
    await signedIn(<AccountScreen />);
    fake.service.on('POST', '/api/account/deletion', () => ({ status: 202, json: { scheduledFor: '2027-01-18T00:00:00Z' } }));
    fireEvent.click(screen.getByRole('button', { name: '注销账号' }));
    const dialog = await screen.findByRole('dialog');
    const confirm = within(dialog).getAllByRole('button', { name: '注销账号' }).at(-1)! as HTMLButtonElement;
    expect(confirm.disabled).toBe(true);
    fireEvent.change(dialog.querySelector('input[name="confirmPhrase"]')!, { target: { value: '确认注销' } });
    expect(confirm.disabled).toBe(false);
    fireEvent.click(confirm);
    await until(() => requestsTo(fake, 'POST', '/api/auth/logout').length === 1, 'signed out');
    expect(requestsTo(fake, 'POST', '/api/account/deletion')[0].json()).toEqual({ confirmPhrase: '确认注销' });
    expect(fake.vault.record).toBeNull();
  });
});

describe('permissions', () => {
  it("a staff sign-in without account.delete cannot start the deletion", async () => {
    fake = setUp();
    const teacher = FIXTURE.accounts.teacher;
    fake.vault.record = { token: teacher.token, user_id: teacher.identity.userId, school_id: teacher.identity.schoolId, saved_at: 1 };
    await loadCapabilities();
    renderInSession(<Gate><AccountScreen /></Gate>);
    await until(() => screen.queryByRole('button', { name: '注销账号' }) !== null, 'account');
    expect(teacher.identity.permissions).not.toContain('account.delete');
    expect((screen.getByRole('button', { name: '注销账号' }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('no hard-coded text', () => {
  // Data from the service and the native records is not the app's own text. Names, subjects and
  // bodies are drawn through BidiText (.rp-bidi); the rest is listed here.
  const DATA = [
    FIXTURE.accounts.admin.identity.schoolName,
    SCREEN_DATA.account.schoolName,
    ...SCREEN_DATA.overview.scoreBands.map((b) => b.band),
    // Formatter output (Intl) is locale data, not the app's own words.
    ...SCREEN_DATA.overview.trend.map((p) => formatDate(p.date, 'date')),
    ...FIXTURE.messages.map((m) => formatDate(m.sentAt, 'datetime')),
    formatDate(SCREEN_DATA.overview.asOf, 'datetime'),
  ];
  function ownTexts(root: Element): string[] {
    const copy = root.cloneNode(true) as Element;
    // Native records and raw values are shown as they come (limitations, field names, the origin);
    // the product mark is a decorative glyph hidden from assistive technology.
    copy.querySelectorAll('.rp-bidi, [data-capability] li, code, [aria-hidden="true"]').forEach((n) => n.remove());
    return hardCodedTexts(copy)
      .map((s) => DATA.reduce((rest, d) => rest.split(d).join(' '), s))
      .filter((s) => /\p{L}/u.test(s));
  }

  it.each([
    ['Overview', () => <OverviewScreen />, () => screen.queryByText('412') !== null],
    ['Messages', () => <MessagesScreen />, () => screen.queryByText(UNREAD.subject) !== null],
    ['Account', () => <AccountScreen />, () => document.querySelector('input[name="displayName"]') !== null],
  ])('%s', async (_name, ui, ready) => {
    await signedIn(ui());
    enablePseudoLocale();
    await until(ready, 'screen data');
    if (_name === 'Messages') {
      fireEvent.click(screen.getByText(UNREAD.subject));
      await until(() => screen.queryByRole('article') !== null, 'message');
    }
    expect(ownTexts(document.body)).toEqual([]);
  });

  it('app shell and sign-in screen', async () => {
    fake = setUp();
    enablePseudoLocale();
    renderInSession(<AuthScreen />);
    await until(() => document.querySelector('a[target="_blank"]') !== null, 'form');
    expect(ownTexts(document.body)).toEqual([]);
  });

  it('app shell', async () => {
    await signedIn(
      <AppShell
        screens={[{ id: 'overview', labelKey: 'nav.overview', icon: 'overview', render: () => null }]}
        current="overview"
        onNavigate={() => undefined}
      />,
    );
    enablePseudoLocale();
    await until(() => screen.queryByText('示范学校') !== null, 'shell');
    expect(ownTexts(document.body)).toEqual([]);
  });
});
