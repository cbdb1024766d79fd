// The sign-in session as a pure state machine: transition(state, event) gives the next state and
// the effects to run. No React and no I/O here; the provider in session.tsx runs the effects and
// feeds their outcomes back as events. The one rule everything follows: a fault (network, timeout,
// keyring trouble) never deletes the saved sign-in; only a 401 or an identity mismatch does.
import type { Identity, SignInAnswer } from './identity';
import type { VaultCode, VaultState } from './vault';

export interface SavedRecord {
  token: string;
  userId: string;
  schoolId: string;
}

/** Why the record is being deleted, which decides what a failed delete shows. */
export type DeleteReason = 'expired' | 'signOut';

export type SessionState =
  | { phase: 'idle' }
  | { phase: 'restoring'; step: 'status' | 'get' | 'me'; record?: SavedRecord }
  | { phase: 'keyringLocked' }
  | { phase: 'offline'; record: SavedRecord }
  | {
      phase: 'signedOut';
      /** A catalog key shown above the sign-in form. */
      notice?: string;
      /** Whether a new sign-in is saved in the vault. */
      remember: boolean;
      /** A delete that is running or failed and can be retried. */
      deleting?: DeleteReason;
      deleteFailed?: boolean;
    }
  | {
      phase: 'signedIn';
      identity: Identity;
      token: string;
      remember: boolean;
      notRemembered: boolean;
      expired: boolean;
      signingOut: boolean;
    };

export type MeFault = 'unauthorized' | 'offline' | 'other';

export type SessionEvent =
  | { type: 'start' }
  | { type: 'vaultStatus'; ok: true; state: VaultState }
  | { type: 'vaultStatus'; ok: false; code?: VaultCode }
  | { type: 'vaultGet'; ok: true; record: SavedRecord }
  | { type: 'vaultGet'; ok: false; code?: VaultCode }
  | { type: 'me'; ok: true; identity: Identity }
  | { type: 'me'; ok: false; fault: MeFault }
  | { type: 'signedIn'; answer: SignInAnswer }
  | { type: 'vaultPut'; ok: boolean }
  | { type: 'unauthorized' }
  | { type: 'acknowledgeExpiry' }
  | { type: 'signOut' }
  | { type: 'loggedOut' }
  | { type: 'vaultDeleted'; ok: boolean }
  | { type: 'retry' }
  | { type: 'continueWithoutSaving' }
  | { type: 'useOtherAccount' }
  | { type: 'identityRefreshed'; identity: Identity };

export type Effect =
  | { type: 'vaultStatus' }
  | { type: 'vaultGet' }
  | { type: 'vaultPut'; token: string; userId: string; schoolId: string }
  | { type: 'vaultDelete' }
  | { type: 'setToken'; token: string | null }
  | { type: 'fetchMe' }
  /** POST /api/auth/logout with the token still set; answers loggedOut whatever happens. */
  | { type: 'logout' }
  /** Drops everything held for the signed-in user (inbox, caches). */
  | { type: 'clearUserData' };

export type Transition = [SessionState, Effect[]];

export const initialSessionState: SessionState = { phase: 'idle' };

function signedOut(notice?: string, remember = true): SessionState {
  return notice === undefined ? { phase: 'signedOut', remember } : { phase: 'signedOut', notice, remember };
}

function checkRecord(record: SavedRecord): Effect[] {
  return [{ type: 'setToken', token: record.token }, { type: 'fetchMe' }];
}

/** A failed vault read, by code: only locked offers retry; the rest go to the sign-in form. */
function readFailure(code: VaultCode | undefined): Transition {
  switch (code) {
    case 'locked':
      return [{ phase: 'keyringLocked' }, []];
    case 'corrupt':
      return [signedOut('auth.keyringCorrupt'), []];
    case 'absent':
      return [signedOut(), []];
    case 'unsupported':
      return [signedOut('auth.vaultUnsupported', false), []];
    default:
      return [signedOut('auth.keyringUnreadable'), []];
  }
}

function expire(): Transition {
  return [
    { phase: 'signedOut', notice: 'auth.expired', remember: true, deleting: 'expired' },
    [{ type: 'setToken', token: null }, { type: 'vaultDelete' }],
  ];
}

export function transition(state: SessionState, event: SessionEvent): Transition {
  switch (event.type) {
    case 'start':
      if (state.phase !== 'idle') return [state, []];
      return [{ phase: 'restoring', step: 'status' }, [{ type: 'vaultStatus' }]];

    case 'vaultStatus':
      if (state.phase !== 'restoring' || state.step !== 'status') return [state, []];
      if (!event.ok) return readFailure(event.code);
      switch (event.state) {
        case 'present':
          return [{ phase: 'restoring', step: 'get' }, [{ type: 'vaultGet' }]];
        case 'locked':
          return [{ phase: 'keyringLocked' }, []];
        case 'unsupported':
          return [signedOut('auth.vaultUnsupported', false), []];
        default:
          return [signedOut(), []];
      }

    case 'vaultGet':
      if (state.phase !== 'restoring' || state.step !== 'get') return [state, []];
      if (!event.ok) return readFailure(event.code);
      return [{ phase: 'restoring', step: 'me', record: event.record }, checkRecord(event.record)];

    case 'me': {
      if (state.phase !== 'restoring' || state.step !== 'me' || !state.record) return [state, []];
      const record = state.record;
      if (event.ok) {
        if (event.identity.userId !== record.userId || event.identity.schoolId !== record.schoolId) return expire();
        return [
          {
            phase: 'signedIn',
            identity: event.identity,
            token: record.token,
            remember: true,
            notRemembered: false,
            expired: false,
            signingOut: false,
          },
          [],
        ];
      }
      if (event.fault === 'unauthorized') return expire();
      // The service could not say; the record stays for the next try.
      return [{ phase: 'offline', record }, [{ type: 'setToken', token: null }]];
    }

    case 'signedIn': {
      if (state.phase !== 'signedOut') return [state, []];
      const { answer } = event;
      const effects: Effect[] = [{ type: 'setToken', token: answer.token }];
      if (state.remember) {
        effects.push({ type: 'vaultPut', token: answer.token, userId: answer.userId, schoolId: answer.schoolId });
      }
      return [
        {
          phase: 'signedIn',
          identity: answer.identity,
          token: answer.token,
          remember: state.remember,
          notRemembered: !state.remember,
          expired: false,
          signingOut: false,
        },
        effects,
      ];
    }

    case 'vaultPut':
      if (state.phase !== 'signedIn' || event.ok) return [state, []];
      return [{ ...state, notRemembered: true }, []];

    case 'unauthorized':
      if (state.phase !== 'signedIn' || state.expired || state.signingOut) return [state, []];
      return [
        { ...state, expired: true },
        [{ type: 'setToken', token: null }, { type: 'clearUserData' }, ...(state.remember ? [{ type: 'vaultDelete' } as const] : [])],
      ];

    case 'acknowledgeExpiry':
      if (state.phase !== 'signedIn' || !state.expired) return [state, []];
      return [signedOut(undefined, state.remember), []];

    case 'signOut':
      if (state.phase !== 'signedIn' || state.signingOut) return [state, []];
      if (state.expired) return [signedOut(undefined, state.remember), []];
      return [{ ...state, signingOut: true }, [{ type: 'logout' }]];

    case 'loggedOut': {
      if (state.phase !== 'signedIn' || !state.signingOut) return [state, []];
      const cleared: Effect[] = [{ type: 'setToken', token: null }, { type: 'clearUserData' }];
      if (!state.remember) return [signedOut(undefined, false), cleared];
      return [{ phase: 'signedOut', remember: true, deleting: 'signOut' }, [...cleared, { type: 'vaultDelete' }]];
    }

    case 'vaultDeleted': {
      if (state.phase !== 'signedOut' || !state.deleting) return [state, []];
      if (event.ok) return [state.deleting === 'expired' ? signedOut(state.notice) : signedOut(), []];
      // After an expiry the expiry is what matters; the next restore meets the same 401 and
      // deletes again. After a sign-out the user is told and may retry.
      if (state.deleting === 'expired') return [signedOut(state.notice), []];
      return [{ phase: 'signedOut', remember: true, notice: 'auth.clearFailed', deleting: 'signOut', deleteFailed: true }, []];
    }

    case 'retry':
      if (state.phase === 'keyringLocked') return [{ phase: 'restoring', step: 'status' }, [{ type: 'vaultStatus' }]];
      if (state.phase === 'offline') {
        return [{ phase: 'restoring', step: 'me', record: state.record }, checkRecord(state.record)];
      }
      if (state.phase === 'signedOut' && state.deleteFailed) {
        return [{ phase: 'signedOut', remember: true, notice: state.notice, deleting: 'signOut' }, [{ type: 'vaultDelete' }]];
      }
      return [state, []];

    case 'continueWithoutSaving':
      if (state.phase !== 'keyringLocked') return [state, []];
      return [signedOut(undefined, false), []];

    case 'useOtherAccount':
      // The saved record stays: a sign-in as someone else replaces it, and none leaves it.
      if (state.phase !== 'offline') return [state, []];
      return [signedOut(), []];

    case 'identityRefreshed':
      if (
        state.phase !== 'signedIn' ||
        event.identity.userId !== state.identity.userId ||
        event.identity.schoolId !== state.identity.schoolId
      ) {
        return [state, []];
      }
      return [{ ...state, identity: event.identity }, []];
  }
  return [state, []];
}

/** What the screens see of a state. */
export type SessionView =
  | { phase: 'restoring' }
  | { phase: 'signedOut'; notice?: string; canRetry?: boolean }
  | { phase: 'keyringLocked' }
  | { phase: 'offline' }
  | { phase: 'signedIn'; identity: Identity; notRemembered: boolean };

export function viewOf(state: SessionState): SessionView {
  switch (state.phase) {
    case 'idle':
    case 'restoring':
      return { phase: 'restoring' };
    case 'keyringLocked':
      return { phase: 'keyringLocked' };
    case 'offline':
      return { phase: 'offline' };
    case 'signedOut':
      if (state.deleteFailed) return { phase: 'signedOut', notice: state.notice, canRetry: true };
      return state.notice === undefined ? { phase: 'signedOut' } : { phase: 'signedOut', notice: state.notice };
    case 'signedIn':
      return { phase: 'signedIn', identity: state.identity, notRemembered: state.notRemembered };
  }
}
