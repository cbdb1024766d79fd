// Renders the app (or one screen) over the fake bridge and its fake service, signed in or not,
// with the screens' own service answers added as routes.
import type { FakeDevices } from '../fakes/deviceCommands';
import { act, cleanup, render, type RenderResult } from '@testing-library/react';
import type { ReactNode } from 'react';
import { SessionProvider, setAuthToken } from '../../packages/core/src/index';
import { resetCapabilitiesForTests } from '../../packages/core/src/native/capabilities';
import { resetInbox } from '../../packages/core/src/stores/inboxStore';
import { resetStatus } from '../../packages/core/src/shell/status';
import { setLocale } from '../../packages/core/src/i18n/index';
import { disablePseudoLocale } from '../../packages/core/src/i18n/pseudo';
import { FIXTURE, installFakeNative, type FakeNative } from '../fakes/native';

export const SCREEN_DATA = {
  overview: {
    asOf: '2026-12-18T08:00:00Z',
    counts: { students: 412, teachers: 36, classes: 12 },
    today: { assigned: 24, submitted: 19 },
    trend: Array.from({ length: 14 }, (_, i) => ({
      date: `2026-12-${String(5 + i).padStart(2, '0')}T00:00:00Z`,
      rate: 0.6 + i * 0.02,
    })),
    scoreBands: [
      { band: '90-100', count: 40 },
      { band: '80-89', count: 95 },
      { band: '<60', count: 12 },
    ],
    unreadMessages: 1,
  },
  account: {
    displayName: '王老师',
    phoneMasked: '139****0001',
    schoolName: '示范学校',
    role: 'school_admin',
    createdAt: '2025-09-01T00:00:00Z',
  },
  classes: { items: [{ id: 'c32', name: '三年级2班', grade: '三年级', studentCount: 38, archived: false }] },
  teachers: {
    items: [{ id: 't1', name: '李老师', phoneMasked: '139****0002', subjects: ['语文'], classIds: ['c32'], role: 'staff' }],
  },
};

/** An unread and a read inbox message of the fixtures; the unread one's body carries markup. */
export const UNREAD = FIXTURE.messages.find((m) => !m.read)!;
export const READ = FIXTURE.messages.find((m) => m.read)!;
export const MARKUP_BODY = '今天的作业已布置。\n<b>请按时提交</b>';
export const PLAIN_BODY = 'مرحبا بكم';
export const bodyOf = (id: string) => (id === UNREAD.id ? MARKUP_BODY : PLAIN_BODY);

/** The fake with the screens' routes; `signedIn` stores the admin's sign-in in the vault first. */
export function setUp(options: { signedIn?: boolean; devices?: FakeDevices } = {}): FakeNative {
  window.localStorage.clear();
  setLocale('zh');
  const fake = installFakeNative(options.devices);
  const s = fake.service;
  s.on('GET', '/api/overview', () => ({ status: 200, json: SCREEN_DATA.overview }));
  s.on('GET', '/api/account', () => ({ status: 200, json: SCREEN_DATA.account }));
  s.on('PATCH', '/api/account', (req) => ({
    status: 200,
    json: { ...SCREEN_DATA.account, ...(req.json() as object) },
  }));
  s.on('GET', '/api/classes', () => ({ status: 200, json: SCREEN_DATA.classes }));
  s.on('GET', '/api/teachers', () => ({ status: 200, json: SCREEN_DATA.teachers }));
  s.on('POST', '/api/messages', () => ({ status: 201, json: { id: 'm9' } }));
  for (const m of FIXTURE.messages) {
    s.on('GET', `/api/messages/${m.id}`, () => ({ status: 200, json: { ...m, body: bodyOf(m.id) } }));
    s.on('POST', `/api/messages/${m.id}/read`, () => ({ status: 204 }));
  }
  if (options.signedIn) {
    const admin = FIXTURE.accounts.admin;
    fake.vault.record = {
      token: admin.token,
      user_id: admin.identity.userId,
      school_id: admin.identity.schoolId,
      saved_at: 1,
    };
  }
  return fake;
}

export function tearDown(fake: FakeNative): void {
  cleanup();
  fake.uninstall();
  resetInbox();
  resetCapabilitiesForTests();
  resetStatus();
  setAuthToken(null);
  disablePseudoLocale();
  setLocale('zh');
}

export function renderInSession(ui: ReactNode): RenderResult {
  return render(<SessionProvider>{ui}</SessionProvider>);
}

/** Waits until the check passes (the fake answers on later ticks). */
export async function until(check: () => boolean, what = 'condition'): Promise<void> {
  for (let i = 0; i < 300 && !check(); i++) {
    await act(() => new Promise((r) => setTimeout(r, 5)));
  }
  if (!check()) throw new Error(`timed out waiting for ${what}`);
}

export function requestsTo(fake: FakeNative, method: string, path: string) {
  return fake.service.requests.filter((r) => r.method === method && r.path === path);
}
