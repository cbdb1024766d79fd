import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { SessionProvider, useSession, type SessionApi } from '../../packages/core/src/auth/session';
import { hasAuthToken } from '../../packages/core/src/http/client';
import { FIXTURE, FakeNative } from '../fakes/native';

let fake: FakeNative;
let api: SessionApi | undefined;

function Probe() {
  api = useSession();
  const v = api.view;
  return <p data-testid="view">{v.phase + (v.phase === 'signedOut' && v.notice ? `:${v.notice}` : '')}</p>;
}

const admin = FIXTURE.accounts.admin;
const saved = { token: admin.token, user_id: admin.identity.userId, school_id: admin.identity.schoolId, saved_at: 1 };
const consent = { terms: '2026-09', privacy: '2026-09' };

async function mount(expected: string): Promise<void> {
  render(
    <SessionProvider>
      <Probe />
    </SessionProvider>,
  );
  await waitFor(() => expect(screen.getByTestId('view').textContent).toBe(expected));
}

beforeEach(() => {
  fake = new FakeNative().install();
});
afterEach(() => {
  cleanup();
  fake.uninstall();
  api = undefined;
});

describe('restore over the fake vault and service', () => {
  it('a saved, valid sign-in restores without the form', async () => {
    fake.vault.record = { ...saved };
    await mount('signedIn');
    expect(hasAuthToken()).toBe(true);
    expect(fake.service.requests.map((r) => `${r.method} ${r.path}`)).toEqual(['GET /api/me']);
  });

  it('a 401 at restore deletes the record', async () => {
    fake.vault.record = { ...saved, token: 'tok-dead.1' };
    await mount('signedOut:auth.expired');
    await waitFor(() => expect(fake.vault.record).toBeNull());
    expect(hasAuthToken()).toBe(false);
  });

  it.each(['SYSTEM_HTTP_NETWORK', 'SYSTEM_HTTP_TIMEOUT'])('%s at restore keeps the record', async (code) => {
    fake.vault.record = { ...saved };
    fake.transportFailure = code;
    await mount('offline');
    expect(fake.vault.record).toEqual(saved);
    expect(fake.callsOf('plugin:vault|vault_delete')).toHaveLength(0);
    fake.transportFailure = null;
    act(() => api!.retry());
    await waitFor(() => expect(screen.getByTestId('view').textContent).toBe('signedIn'));
  });

  it('an unreadable record is reported as damaged and gone', async () => {
    fake.vault.record = { ...saved };
    fake.vault.corrupt = true;
    await mount('signedOut:auth.keyringCorrupt');
    expect(fake.vault.record).toBeNull();
  });

  it('a locked keyring can be skipped: the sign-in then writes nothing', async () => {
    fake.vault.mode = 'locked';
    await mount('keyringLocked');
    act(() => api!.continueWithoutSaving());
    await act(() => api!.signInPassword('admin', 'quillora-dev', consent));
    expect(screen.getByTestId('view').textContent).toBe('signedIn');
    expect(api!.view).toMatchObject({ notRemembered: true });
    expect(fake.callsOf('plugin:vault|vault_put')).toHaveLength(0);
  });
});

describe('sign-in and sign-out', () => {
  it('a password sign-in saves exactly token, user_id and school_id', async () => {
    await mount('signedOut');
    await act(() => api!.signInPassword('admin', 'quillora-dev', consent));
    expect(fake.callsOf('plugin:vault|vault_put')).toEqual([
      { token: admin.token, user_id: admin.identity.userId, school_id: admin.identity.schoolId },
    ]);
    expect(fake.service.requests[0].json()).toEqual({ account: 'admin', password: 'quillora-dev', consent });
    const stored = Object.keys(localStorage).map((k) => `${k}=${localStorage.getItem(k)}`).join('\n');
    expect(stored).not.toContain(admin.token);
  });

  it('refuses a sign-in without consent before any request', async () => {
    await mount('signedOut');
    await expect(api!.signInPassword('admin', 'quillora-dev', { terms: '', privacy: '' })).rejects.toThrow();
    expect(fake.service.requests).toHaveLength(0);
  });

  it('wrong credentials reject for the form and change nothing', async () => {
    await mount('signedOut');
    await expect(api!.signInPassword('admin', 'nope', consent)).rejects.toMatchObject({ status: 401 });
    expect(screen.getByTestId('view').textContent).toBe('signedOut');
  });

  it('an SMS sign-in works with the fixture code', async () => {
    await mount('signedOut');
    await expect(api!.sendSmsCode(FIXTURE.sms.phone)).resolves.toEqual({ cooldownSec: 60 });
    await act(() => api!.signInSms(FIXTURE.sms.phone, FIXTURE.sms.code, consent));
    expect(screen.getByTestId('view').textContent).toBe('signedIn');
  });

  it('sign-out posts logout before vault_delete and clears memory even if the keyring fails', async () => {
    fake.vault.record = { ...saved };
    await mount('signedIn');
    fake.vault.deleteFails = true;
    await act(() => api!.signOut());
    const order = fake.calls
      .map((c) => c.name)
      .filter((n) => n === 'plugin:system-http|fetch' || n === 'plugin:vault|vault_delete');
    expect(order.slice(-2)).toEqual(['plugin:system-http|fetch', 'plugin:vault|vault_delete']);
    expect(fake.service.requests.at(-1)).toMatchObject({ method: 'POST', path: '/api/auth/logout' });
    expect(fake.service.liveTokens.has(admin.token)).toBe(false);
    expect(hasAuthToken()).toBe(false);
    expect(screen.getByTestId('view').textContent).toBe('signedOut:auth.clearFailed');
    fake.vault.deleteFails = false;
    act(() => api!.retry());
    await waitFor(() => expect(screen.getByTestId('view').textContent).toBe('signedOut'));
    expect(fake.vault.record).toBeNull();
  });

  it('a 401 mid-work raises the expiry and deletes the record', async () => {
    fake.vault.record = { ...saved };
    await mount('signedIn');
    fake.service.liveTokens.clear();
    await act(async () => {
      await api!.refreshIdentity().catch(() => undefined);
    });
    expect(api!.expired).toBe(true);
    await waitFor(() => expect(fake.vault.record).toBeNull());
    act(() => api!.acknowledgeExpiry());
    expect(screen.getByTestId('view').textContent).toBe('signedOut');
  });
});
