// The session provider: owns the one session machine, runs its effects (vault, service) and
// gives the screens the view and the actions. Tokens live in memory and in the vault only.
import { createContext, useContext, useEffect, useMemo, useRef, useSyncExternalStore, type ReactNode } from 'react';
import { apiJson, onUnauthorized, setAuthToken } from '../http/client';
import { resetInbox } from '../stores/inboxStore';
import { isOffline, isUnauthorized } from './errors';
import { parseIdentity, parseSignInAnswer, type Identity, type SignInAnswer } from './identity';
import { isConsent, type Consent } from './legal-consent';
import {
  initialSessionState,
  transition,
  viewOf,
  type Effect,
  type SessionEvent,
  type SessionState,
  type SessionView,
} from './session-core';
import { sendSmsCode as postSmsSend, verifySmsCode } from './sms-login-adapter';
import { vaultCode, vaultDelete, vaultGet, vaultPut, vaultStatus } from './vault';

export type { SessionView } from './session-core';

function requireIdentity(json: unknown): Identity {
  const identity = parseIdentity(json);
  if (!identity) throw new Error('malformed identity');
  return identity;
}

/** The machine and its effect runner, outside React so the flow reads in one place. */
export class SessionController {
  private state: SessionState = initialSessionState;
  private readonly listeners = new Set<() => void>();

  getState = (): SessionState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  dispatch = (event: SessionEvent): void => {
    const [next, effects] = transition(this.state, event);
    if (next !== this.state) {
      this.state = next;
      for (const listener of [...this.listeners]) listener();
    }
    for (const effect of effects) this.run(effect);
  };

  private run(effect: Effect): void {
    const dispatch = this.dispatch;
    switch (effect.type) {
      case 'setToken':
        setAuthToken(effect.token);
        return;
      case 'clearUserData':
        resetInbox();
        return;
      case 'vaultStatus':
        vaultStatus().then(
          (s) => dispatch({ type: 'vaultStatus', ok: true, state: s.state }),
          (err) => dispatch({ type: 'vaultStatus', ok: false, code: vaultCode(err) }),
        );
        return;
      case 'vaultGet':
        vaultGet().then(
          (r) => dispatch({ type: 'vaultGet', ok: true, record: { token: r.token, userId: r.userId, schoolId: r.schoolId } }),
          (err) => dispatch({ type: 'vaultGet', ok: false, code: vaultCode(err) }),
        );
        return;
      case 'vaultPut':
        vaultPut(effect.token, effect.userId, effect.schoolId).then(
          () => dispatch({ type: 'vaultPut', ok: true }),
          () => dispatch({ type: 'vaultPut', ok: false }),
        );
        return;
      case 'vaultDelete':
        vaultDelete().then(
          () => dispatch({ type: 'vaultDeleted', ok: true }),
          () => dispatch({ type: 'vaultDeleted', ok: false }),
        );
        return;
      case 'fetchMe':
        apiJson({ path: '/api/me', parse: requireIdentity }).then(
          (identity) => dispatch({ type: 'me', ok: true, identity }),
          (err) =>
            dispatch({
              type: 'me',
              ok: false,
              fault: isUnauthorized(err) ? 'unauthorized' : isOffline(err) ? 'offline' : 'other',
            }),
        );
        return;
      case 'logout':
        apiJson({ method: 'POST', path: '/api/auth/logout', parse: () => undefined })
          .catch(() => undefined)
          .then(() => dispatch({ type: 'loggedOut' }));
        return;
    }
  }

  /** Resolves once signed in; rejects with the service's error for the form to show. */
  async signIn(answer: () => Promise<SignInAnswer>, consent: Consent): Promise<void> {
    // Every sign-in carries the consent; a form that lets one through without it is a fault.
    if (!isConsent(consent)) throw new Error('sign-in without consent');
    const result = await answer();
    this.dispatch({ type: 'signedIn', answer: result });
  }

  /** Resolves once memory is cleared and the record's delete has ended, either way. */
  signOut(): Promise<void> {
    const settled = () => {
      const s = this.state;
      return s.phase !== 'signedIn' && !(s.phase === 'signedOut' && s.deleting !== undefined && !s.deleteFailed);
    };
    return new Promise((resolve) => {
      const off = this.subscribe(() => {
        if (settled()) {
          off();
          resolve();
        }
      });
      this.dispatch({ type: 'signOut' });
      if (settled()) {
        off();
        resolve();
      }
    });
  }

  async refreshIdentity(): Promise<void> {
    const identity = await apiJson({ path: '/api/me', parse: requireIdentity });
    this.dispatch({ type: 'identityRefreshed', identity });
  }
}

export interface SessionApi {
  view: SessionView;
  /** A 401 mid-work: the screens show the expiry modal. */
  expired: boolean;
  signInPassword(account: string, password: string, consent: Consent): Promise<void>;
  sendSmsCode(phone: string): Promise<{ cooldownSec: number }>;
  signInSms(phone: string, code: string, consent: Consent): Promise<void>;
  signOut(): Promise<void>;
  retry(): void;
  continueWithoutSaving(): void;
  useOtherAccount(): void;
  acknowledgeExpiry(): void;
  refreshIdentity(): Promise<void>;
}

const SessionContext = createContext<SessionApi | null>(null);

export function SessionProvider(props: { children: ReactNode; controller?: SessionController }): ReactNode {
  const ref = useRef<SessionController | null>(null);
  if (ref.current === null) ref.current = props.controller ?? new SessionController();
  const controller = ref.current;
  const state = useSyncExternalStore(controller.subscribe, controller.getState);

  useEffect(() => {
    const off = onUnauthorized(() => controller.dispatch({ type: 'unauthorized' }));
    controller.dispatch({ type: 'start' });
    return off;
  }, [controller]);

  const api = useMemo<SessionApi>(
    () => ({
      view: viewOf(state),
      expired: state.phase === 'signedIn' && state.expired,
      signInPassword: (account, password, consent) =>
        controller.signIn(
          () =>
            apiJson({
              method: 'POST',
              path: '/api/auth/password',
              body: { account, password, consent: { terms: consent.terms, privacy: consent.privacy } },
              auth: false,
              parse: parseSignInAnswer,
            }),
          consent,
        ),
      sendSmsCode: async (phone) => {
        const sent = await postSmsSend(phone);
        return { cooldownSec: sent.cooldownSec };
      },
      signInSms: (phone, code, consent) => controller.signIn(() => verifySmsCode(phone, code, consent), consent),
      signOut: () => controller.signOut(),
      retry: () => controller.dispatch({ type: 'retry' }),
      continueWithoutSaving: () => controller.dispatch({ type: 'continueWithoutSaving' }),
      useOtherAccount: () => controller.dispatch({ type: 'useOtherAccount' }),
      acknowledgeExpiry: () => controller.dispatch({ type: 'acknowledgeExpiry' }),
      refreshIdentity: () => controller.refreshIdentity(),
    }),
    [state, controller],
  );

  return <SessionContext.Provider value={api}>{props.children}</SessionContext.Provider>;
}

export function useSession(): SessionApi {
  const api = useContext(SessionContext);
  if (!api) throw new Error('useSession outside SessionProvider');
  return api;
}
