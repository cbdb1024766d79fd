import { fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { SchoolApp } from '../../apps/school/src/SchoolApp';
import type { FakeNative } from '../fakes/native';
import { FIXTURE } from '../fakes/native';
import { renderInSession, requestsTo, setUp, tearDown, until } from './harness';

let fake: FakeNative;
afterEach(() => tearDown(fake));

const signedInShell = () => document.querySelector('main[data-screen="overview"]') !== null;

function typeInto(name: string, value: string) {
  const input = document.querySelector(`input[name="${name}"]`);
  if (!input) throw new Error(`no field ${name}`);
  fireEvent.change(input, { target: { value } });
}

describe('sign-in needs consent', () => {
  it('refuses to sign in until the terms and privacy box is ticked, then sends the consented versions', async () => {
    fake = setUp();
    renderInSession(<SchoolApp />);
    await until(() => document.querySelector('[data-screen="auth"] input[name="account"]') !== null, 'sign-in form');
    await until(() => document.querySelector('a[target="_blank"]') !== null, 'legal links');

    const links = [...document.querySelectorAll('a[target="_blank"]')].map((a) => a.getAttribute('href'));
    expect(links).toEqual([FIXTURE.legal.terms.url, FIXTURE.legal.privacy.url]);

    typeInto('account', 'admin');
    typeInto('password', 'quillora-dev');
    fireEvent.click(screen.getByRole('button', { name: '登录' }));
    await until(() => screen.queryByText('请先阅读并同意用户协议和隐私政策') !== null, 'consent reminder');
    expect(requestsTo(fake, 'POST', '/api/auth/password')).toHaveLength(0);

    fireEvent.click(document.querySelector('input[name="consent"]')!);
    fireEvent.click(screen.getByRole('button', { name: '登录' }));
    await until(signedInShell, 'signed-in shell');
    const [request] = requestsTo(fake, 'POST', '/api/auth/password');
    expect(request.json()).toMatchObject({
      account: 'admin',
      consent: { terms: FIXTURE.legal.terms.version, privacy: FIXTURE.legal.privacy.version },
    });
  });

  it('names each empty field instead of asking the service', async () => {
    fake = setUp();
    renderInSession(<SchoolApp />);
    await until(() => document.querySelector('a[target="_blank"]') !== null, 'legal links');
    fireEvent.click(document.querySelector('input[name="consent"]')!);
    typeInto('password', '   ');
    fireEvent.click(screen.getByRole('button', { name: '登录' }));
    await until(() => screen.queryByText('请输入账号') !== null, 'account reminder');
    expect(screen.queryByText('请输入密码')).toBeNull(); // a password is taken as typed
    typeInto('password', '');
    fireEvent.click(screen.getByRole('button', { name: '登录' }));
    await until(() => screen.queryByText('请输入密码') !== null, 'password reminder');
    expect(requestsTo(fake, 'POST', '/api/auth/password')).toHaveLength(0);
  });

  it('shows a wrong password as such and stays on the form', async () => {
    fake = setUp();
    renderInSession(<SchoolApp />);
    await until(() => document.querySelector('a[target="_blank"]') !== null, 'legal links');
    typeInto('account', 'admin');
    typeInto('password', 'wrong');
    fireEvent.click(document.querySelector('input[name="consent"]')!);
    fireEvent.click(screen.getByRole('button', { name: '登录' }));
    await until(() => screen.queryByText('账号或密码错误') !== null, 'credentials error');
    expect(signedInShell()).toBe(false);
  });
});

describe('no service', () => {
  it('says the server cannot be reached before anyone tries to sign in, and recovers on 重试', async () => {
    fake = setUp();
    fake.transportFailure = 'SYSTEM_HTTP_NETWORK';
    renderInSession(<SchoolApp />);
    await until(() => screen.queryByText(/无法连接服务器，请检查网络后重试/) !== null, 'unreachable');
    fake.transportFailure = null;
    fireEvent.click(screen.getByRole('button', { name: '重试' }));
    await until(() => document.querySelector('a[target="_blank"]') !== null, 'legal links');
  });
});

describe('sign-in by SMS code', () => {
  it('sends a code, counts down before the next send, and signs in with the code', async () => {
    fake = setUp();
    renderInSession(<SchoolApp />);
    await until(() => document.querySelector('a[target="_blank"]') !== null, 'form');
    fireEvent.click(screen.getByRole('tab', { name: '验证码登录' }));
    typeInto('phone', '12345');
    fireEvent.click(screen.getByRole('button', { name: '获取验证码' }));
    expect(screen.getByText('请输入 11 位手机号')).toBeTruthy();
    expect(requestsTo(fake, 'POST', '/api/auth/sms/send')).toHaveLength(0);

    typeInto('phone', FIXTURE.sms.phone);
    fireEvent.click(screen.getByRole('button', { name: '获取验证码' }));
    await until(() => screen.queryByText('验证码已发送，60 秒后可重新发送') !== null, 'sent');
    const resend = screen.getByRole('button', { name: '60 秒后重发' }) as HTMLButtonElement;
    expect(resend.disabled).toBe(true);

    typeInto('code', FIXTURE.sms.code);
    fireEvent.click(document.querySelector('input[name="consent"]')!);
    fireEvent.click(screen.getByRole('button', { name: '登录' }));
    await until(signedInShell, 'signed-in shell');
  });
});

describe('refused sign-ins', () => {
  it.each<[string, Record<string, string>, string[]]>([
    ['a field the form shows', { password: '密码至少 8 位' }, ['密码至少 8 位']],
    ['a field the form does not show', { consent: '请同意最新版本的协议' }, ['请同意最新版本的协议']],
  ])('a 422 on %s keeps every message on screen', async (_name, fields, texts) => {
    fake = setUp();
    fake.service.on('POST', '/api/auth/password', () => ({
      status: 422,
      json: { error: { code: 'invalid', message: 'invalid', fields } },
    }));
    renderInSession(<SchoolApp />);
    await until(() => document.querySelector('a[target="_blank"]') !== null, 'form');
    typeInto('account', 'admin');
    typeInto('password', 'short');
    fireEvent.click(document.querySelector('input[name="consent"]')!);
    fireEvent.click(screen.getByRole('button', { name: '登录' }));
    for (const text of texts) await until(() => screen.queryByText(text) !== null, text);
  });
});

describe('restore outcomes', () => {
  const admin = FIXTURE.accounts.admin;
  const record = { token: admin.token, user_id: admin.identity.userId, school_id: admin.identity.schoolId, saved_at: 1 };

  it.each<[string, (f: FakeNative) => void, string, string[]]>([
    ['unsupported vault', (f) => (f.vault.mode = 'unsupported'), '此版本无法在本机保存登录状态', []],
    ['locked keyring', (f) => (f.vault.mode = 'locked'), '系统钥匙串已锁定，请解锁后点击"重试"', ['重试', '直接登录（本次不保存）']],
    ['unreadable keyring', (f) => (f.vault.mode = 'denied'), '无法读取系统钥匙串', []],
    [
      'corrupt record',
      (f) => {
        f.vault.record = record;
        f.vault.corrupt = true;
      },
      '本机保存的登录信息已损坏并已清除，请重新登录',
      [],
    ],
    [
      'token no longer valid',
      (f) => {
        f.vault.record = record;
        f.service.liveTokens.delete(admin.token);
      },
      '登录已过期，请重新登录',
      [],
    ],
    [
      'another identity behind the token',
      (f) => (f.vault.record = { ...record, user_id: 'u-someone-else' }),
      '登录已过期，请重新登录',
      [],
    ],
    [
      'service unreachable',
      (f) => {
        f.vault.record = record;
        f.transportFailure = 'SYSTEM_HTTP_NETWORK';
      },
      '无法连接服务器，已保留本机登录状态',
      ['重试', '使用其他账号登录'],
    ],
  ])('%s', async (_name, arrange, text, buttons) => {
    fake = setUp();
    arrange(fake);
    renderInSession(<SchoolApp />);
    await until(() => screen.queryByText(text) !== null, text);
    expect(document.querySelector('[data-screen="auth"]')).not.toBeNull();
    for (const label of buttons) expect(screen.getByRole('button', { name: label })).toBeTruthy();
  });

  it('shows the restore splash while the service is asked, and the offline outcome keeps the record', async () => {
    fake = setUp({ signedIn: true });
    fake.hold();
    renderInSession(<SchoolApp />);
    await until(() => screen.queryByText('正在恢复登录…') !== null, 'splash');
    fake.transportFailure = 'SYSTEM_HTTP_TIMEOUT';
    fake.release();
    await until(() => screen.queryByText('无法连接服务器，已保留本机登录状态') !== null, 'offline');
    expect(fake.vault.record).not.toBeNull();

    fake.transportFailure = null;
    fireEvent.click(screen.getByRole('button', { name: '重试' }));
    await until(signedInShell, 'signed-in shell after retry');
  });

  it('signs in without saving when the keyring is locked', async () => {
    fake = setUp();
    fake.vault.mode = 'locked';
    renderInSession(<SchoolApp />);
    await until(() => screen.queryByRole('button', { name: '直接登录（本次不保存）' }) !== null, 'locked');
    fireEvent.click(screen.getByRole('button', { name: '直接登录（本次不保存）' }));
    await until(() => document.querySelector('a[target="_blank"]') !== null, 'form');
    typeInto('account', 'admin');
    typeInto('password', 'quillora-dev');
    fireEvent.click(document.querySelector('input[name="consent"]')!);
    fireEvent.click(screen.getByRole('button', { name: '登录' }));
    await until(signedInShell, 'signed-in shell');
    expect(fake.callsOf('plugin:vault|vault_put')).toHaveLength(0);
  });
});

describe('sign-out', () => {
  it('clears memory even when the keyring cannot delete the record, and offers 重试', async () => {
    fake = setUp({ signedIn: true });
    renderInSession(<SchoolApp />);
    await until(signedInShell, 'signed in');
    fake.vault.deleteFails = true;
    fireEvent.click(document.querySelector('nav [data-screen="account"]')!);
    fireEvent.click(screen.getByRole('button', { name: '退出登录' }));
    await until(() => screen.queryByText('无法清除本机保存的登录状态') !== null, 'clear failed');
    expect(requestsTo(fake, 'POST', '/api/auth/logout')).toHaveLength(1);
    expect(document.querySelector('[data-screen="auth"]')).not.toBeNull();

    fake.vault.deleteFails = false;
    fireEvent.click(screen.getByRole('button', { name: '重试' }));
    await until(() => fake.vault.record === null, 'record deleted');
  });
});
