// Sign-in by a code sent to the user's phone: send, a countdown before the next send, verify.
import { useCallback, useEffect, useState } from 'react';
import { apiJson } from '../http/client';
import type { Consent } from './legal-consent';
import { parseSignInAnswer, type SignInAnswer } from './identity';

export interface SmsSent {
  cooldownSec: number;
  expiresInSec: number;
}

/** Mainland mobile numbers: 11 digits starting with 1. */
export function isValidPhone(phone: string): boolean {
  return /^1\d{10}$/.test(phone.trim());
}

export function isValidSmsCode(code: string): boolean {
  return /^\d{4,8}$/.test(code.trim());
}

function parseSmsSent(json: unknown): SmsSent {
  const o = json as Record<string, unknown> | null;
  const cooldown = o?.cooldownSec;
  const expires = o?.expiresInSec;
  if (typeof cooldown !== 'number' || !Number.isFinite(cooldown) || cooldown < 0) throw new Error('malformed');
  return { cooldownSec: Math.ceil(cooldown), expiresInSec: typeof expires === 'number' ? expires : 0 };
}

export function sendSmsCode(phone: string, signal?: AbortSignal): Promise<SmsSent> {
  return apiJson({
    method: 'POST',
    path: '/api/auth/sms/send',
    body: { phone: phone.trim() },
    auth: false,
    signal,
    parse: parseSmsSent,
  });
}

export function verifySmsCode(phone: string, code: string, consent: Consent, signal?: AbortSignal): Promise<SignInAnswer> {
  return apiJson({
    method: 'POST',
    path: '/api/auth/sms/verify',
    body: { phone: phone.trim(), code: code.trim(), consent },
    auth: false,
    signal,
    parse: parseSignInAnswer,
  });
}

/** Seconds left before the next send; 0 when a code may be sent. */
export function useSmsCountdown(): { remaining: number; start(seconds: number): void } {
  const [until, setUntil] = useState(0);
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (until <= now) return undefined;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [until, now]);
  const start = useCallback((seconds: number) => {
    const at = Date.now();
    setNow(at);
    setUntil(at + Math.max(0, seconds) * 1000);
  }, []);
  return { remaining: Math.max(0, Math.ceil((until - now) / 1000)), start };
}
