import { describe, expect, it } from 'vitest';
import type { Identity } from '../../packages/core/src/auth/identity';
import {
  initialSessionState,
  transition,
  viewOf,
  type Effect,
  type SessionEvent,
  type SessionState,
} from '../../packages/core/src/auth/session-core';

const record = { token: 'tok-admin.0001', userId: 'u-admin', schoolId: 's-demo' };
const identity: Identity = {
  userId: 'u-admin',
  schoolId: 's-demo',
  schoolName: '示范学校',
  displayName: '王老师',
  role: 'school_admin',
  phoneMasked: '139****0001',
  permissions: [],
};

/** Runs events from the start; gives the last state and every effect asked for on the way. */
function run(events: SessionEvent[]): { state: SessionState; effects: Effect[] } {
  let state = initialSessionState;
  const effects: Effect[] = [];
  for (const event of [{ type: 'start' } as SessionEvent, ...events]) {
    const [next, more] = transition(state, event);
    state = next;
    effects.push(...more);
  }
  return { state, effects };
}

const deletes = (effects: Effect[]) => effects.some((e) => e.type === 'vaultDelete');

type Row = [
  name: string,
  events: SessionEvent[],
  view: ReturnType<typeof viewOf>,
  deleted: boolean,
];

const present: SessionEvent = { type: 'vaultStatus', ok: true, state: 'present' };
const got: SessionEvent = { type: 'vaultGet', ok: true, record };

describe('restore: vault_status × vault_get × /api/me', () => {
  const rows: Row[] = [
    ['status absent', [{ type: 'vaultStatus', ok: true, state: 'absent' }], { phase: 'signedOut' }, false],
    ['status unsupported', [{ type: 'vaultStatus', ok: true, state: 'unsupported' }], { phase: 'signedOut', notice: 'auth.vaultUnsupported' }, false],
    ['status locked', [{ type: 'vaultStatus', ok: true, state: 'locked' }], { phase: 'keyringLocked' }, false],
    ['status rejected (denied)', [{ type: 'vaultStatus', ok: false, code: 'denied' }], { phase: 'signedOut', notice: 'auth.keyringUnreadable' }, false],
    ['status rejected (no code)', [{ type: 'vaultStatus', ok: false }], { phase: 'signedOut', notice: 'auth.keyringUnreadable' }, false],
    ['status rejected (corrupt)', [{ type: 'vaultStatus', ok: false, code: 'corrupt' }], { phase: 'signedOut', notice: 'auth.keyringCorrupt' }, false],
    ['get corrupt', [present, { type: 'vaultGet', ok: false, code: 'corrupt' }], { phase: 'signedOut', notice: 'auth.keyringCorrupt' }, false],
    ['get locked', [present, { type: 'vaultGet', ok: false, code: 'locked' }], { phase: 'keyringLocked' }, false],
    ['get denied', [present, { type: 'vaultGet', ok: false, code: 'denied' }], { phase: 'signedOut', notice: 'auth.keyringUnreadable' }, false],
    ['get absent', [present, { type: 'vaultGet', ok: false, code: 'absent' }], { phase: 'signedOut' }, false],
    ['me 200, same ids', [present, got, { type: 'me', ok: true, identity }], { phase: 'signedIn', identity, notRemembered: false }, false],
    ['me 200, other user', [present, got, { type: 'me', ok: true, identity: { ...identity, userId: 'u-other' } }], { phase: 'signedOut', notice: 'auth.expired' }, true],
    ['me 200, other school', [present, got, { type: 'me', ok: true, identity: { ...identity, schoolId: 's-other' } }], { phase: 'signedOut', notice: 'auth.expired' }, true],
    ['me 401', [present, got, { type: 'me', ok: false, fault: 'unauthorized' }], { phase: 'signedOut', notice: 'auth.expired' }, true],
    ['me timeout or network', [present, got, { type: 'me', ok: false, fault: 'offline' }], { phase: 'offline' }, false],
    ['me 5xx or malformed', [present, got, { type: 'me', ok: false, fault: 'other' }], { phase: 'offline' }, false],
  ];

  it.each(rows)('%s', (_name, events, view, deleted) => {
    const { state, effects } = run(events);
    expect(viewOf(state)).toEqual(view);
    expect(deletes(effects)).toBe(deleted);
  });

  it('asks the vault and the service in order, with the saved token set before /api/me', () => {
    const { effects } = run([present, got]);
    expect(effects).toEqual([
      { type: 'vaultStatus' },
      { type: 'vaultGet' },
      { type: 'setToken', token: record.token },
      { type: 'fetchMe' },
    ]);
  });

  it('offline keeps the record: retry asks /api/me again with it; another account leaves it', () => {
    const offline = run([present, got, { type: 'me', ok: false, fault: 'offline' }]).state;
    const [retrying, retryEffects] = transition(offline, { type: 'retry' });
    expect(retrying).toMatchObject({ phase: 'restoring', step: 'me', record });
    expect(retryEffects).toEqual([{ type: 'setToken', token: record.token }, { type: 'fetchMe' }]);
    const [other, otherEffects] = transition(offline, { type: 'useOtherAccount' });
    expect(viewOf(other)).toEqual({ phase: 'signedOut' });
    expect(deletes(otherEffects)).toBe(false);
  });

  it('a locked keyring offers retry (vault_status again) or signing in without saving', () => {
    const locked = run([{ type: 'vaultStatus', ok: true, state: 'locked' }]).state;
    expect(transition(locked, { type: 'retry' })).toEqual([{ phase: 'restoring', step: 'status' }, [{ type: 'vaultStatus' }]]);
    const [out] = transition(locked, { type: 'continueWithoutSaving' });
    const answer = { token: 't.1', userId: 'u-admin', schoolId: 's-demo', expiresAt: '', identity };
    const [signedIn, effects] = transition(out, { type: 'signedIn', answer });
    expect(effects.some((e) => e.type === 'vaultPut')).toBe(false);
    expect(viewOf(signedIn)).toEqual({ phase: 'signedIn', identity, notRemembered: true });
  });

  it('events out of turn change nothing', () => {
    const { state } = run([{ type: 'me', ok: false, fault: 'unauthorized' }, { type: 'vaultGet', ok: true, record }]);
    expect(state).toEqual({ phase: 'restoring', step: 'status' });
  });
});

describe('sign-in, expiry, sign-out', () => {
  const answer = { token: 'tok-admin.0001', userId: 'u-admin', schoolId: 's-demo', expiresAt: '', identity };
  const signedIn = () => {
    const out = run([{ type: 'vaultStatus', ok: true, state: 'absent' }]).state;
    return transition(out, { type: 'signedIn', answer });
  };

  it('a sign-in sets the token and saves exactly the three values', () => {
    const [state, effects] = signedIn();
    expect(effects).toEqual([
      { type: 'setToken', token: answer.token },
      { type: 'vaultPut', token: answer.token, userId: 'u-admin', schoolId: 's-demo' },
    ]);
    expect(viewOf(state)).toMatchObject({ phase: 'signedIn', notRemembered: false });
    expect(viewOf(transition(state, { type: 'vaultPut', ok: false })[0])).toMatchObject({ notRemembered: true });
  });

  it('a 401 mid-work clears the token, deletes the record and waits for the user', () => {
    const [state] = signedIn();
    const [expired, effects] = transition(state, { type: 'unauthorized' });
    expect(expired).toMatchObject({ phase: 'signedIn', expired: true });
    expect(effects).toEqual([{ type: 'setToken', token: null }, { type: 'clearUserData' }, { type: 'vaultDelete' }]);
    expect(transition(expired, { type: 'unauthorized' })[1]).toEqual([]);
    expect(viewOf(transition(expired, { type: 'acknowledgeExpiry' })[0])).toEqual({ phase: 'signedOut' });
  });

  it('sign-out tells the service first, then clears memory and deletes the record', () => {
    const [state] = signedIn();
    const [out, first] = transition(state, { type: 'signOut' });
    expect(first).toEqual([{ type: 'logout' }]);
    expect(transition(out, { type: 'unauthorized' })[1]).toEqual([]); // the logout's own 401
    const [after, second] = transition(out, { type: 'loggedOut' });
    expect(second).toEqual([{ type: 'setToken', token: null }, { type: 'clearUserData' }, { type: 'vaultDelete' }]);
    expect(viewOf(after)).toEqual({ phase: 'signedOut' });
    expect(viewOf(transition(after, { type: 'vaultDeleted', ok: true })[0])).toEqual({ phase: 'signedOut' });
  });

  it('a failed delete at sign-out says so and retries the delete only', () => {
    const [state] = signedIn();
    const out = transition(transition(state, { type: 'signOut' })[0], { type: 'loggedOut' })[0];
    const [failed] = transition(out, { type: 'vaultDeleted', ok: false });
    expect(viewOf(failed)).toEqual({ phase: 'signedOut', notice: 'auth.clearFailed', canRetry: true });
    expect(transition(failed, { type: 'retry' })[1]).toEqual([{ type: 'vaultDelete' }]);
  });

  it('a failed delete after an expiry still shows the expiry', () => {
    const out = run([present, got, { type: 'me', ok: false, fault: 'unauthorized' }]).state;
    expect(viewOf(transition(out, { type: 'vaultDeleted', ok: false })[0])).toEqual({ phase: 'signedOut', notice: 'auth.expired' });
  });
});
