// Sign-in by password or by a code sent to the phone, with the consent every sign-in carries:
// the terms and privacy policy links open in the system browser (target=_blank, the shell's opener).
import { useState, type FormEvent, type InputHTMLAttributes, type ReactNode } from 'react';
import { Button } from '@quillora/design-system';
import { useI18n, type TFunction } from '../i18n';
import { FormProblem } from '../shell/FormProblem';
import { onTabListKeyDown } from '../shell/tabs';
import { useResource } from '../shell/useResource';
import { ApiError, errorMessage, isOffline, type ErrorContext } from './errors';
import { consentFor, type Consent } from './legal-consent';
import { fetchLegalDocuments, type LegalDocuments } from './legal-documents';
import { useSession } from './session';
import { isValidPhone, useSmsCountdown } from './sms-login-adapter';

/** The form fields that can show a message of their own. */
const FIELDS = ['account', 'password', 'phone', 'code'];

/**
 * A 422's messages beside their fields (a message for any other field, such as the consent, goes
 * to the form's line, so none is lost); any other failure as one form-level text.
 */
function describeFailure(err: unknown, t: TFunction, context: ErrorContext): { form?: string; fields: Record<string, string> } {
  if (err instanceof ApiError && err.status === 422 && err.fields && Object.keys(err.fields).length > 0) {
    const fields: Record<string, string> = {};
    const others: string[] = [];
    for (const [name, message] of Object.entries(err.fields)) {
      if (FIELDS.includes(name)) fields[name] = message;
      else others.push(message);
    }
    return { form: others.length > 0 ? others.join(' ') : undefined, fields };
  }
  return { form: errorMessage(err, t, context), fields: {} };
}

type Method = 'password' | 'sms';

/** Without a reachable service nobody can sign in, so that case says so plainly. */
function legalFailureText(err: unknown, t: TFunction): string {
  return isOffline(err) ? t('auth.serviceUnreachable') : errorMessage(err, t);
}

export function SignInForm() {
  const { t } = useI18n();
  const legal = useResource((signal) => fetchLegalDocuments(signal), () => false);
  const [method, setMethod] = useState<Method>('password');
  const [consented, setConsented] = useState(false);
  const [consentMissing, setConsentMissing] = useState(false);

  /** The consent to send with a sign-in, or undefined (and the reminder shown) when not given. */
  const consent = (): Consent | undefined => {
    const given = consentFor(legal.data, consented);
    if (!given) setConsentMissing(true);
    return given;
  };

  const consentRow = (
    <ConsentRow
      legal={legal.data}
      legalFailure={legal.status === 'error' ? legalFailureText(legal.error, t) : undefined}
      onRetryLegal={legal.retry}
      checked={consented}
      missing={consentMissing}
      onChange={(checked) => {
        setConsented(checked);
        if (checked) setConsentMissing(false);
      }}
    />
  );

  return (
    <div className="rp-stack">
      <div className="rp-tabs" role="tablist" aria-label={t('auth.methods')} onKeyDown={onTabListKeyDown}>
        {(['password', 'sms'] as const).map((m) => (
          <button
            key={m}
            type="button"
            role="tab"
            className="rp-tab"
            aria-selected={method === m}
            tabIndex={method === m ? 0 : -1}
            onClick={() => setMethod(m)}
          >
            {t(m === 'password' ? 'auth.byPassword' : 'auth.bySms')}
          </button>
        ))}
      </div>
      {/* The consent is asked for before the sign-in button it unlocks, in both forms. */}
      <div role="tabpanel">
        {method === 'password' ? (
          <PasswordForm consent={consent} consentRow={consentRow} />
        ) : (
          <SmsForm consent={consent} consentRow={consentRow} />
        )}
      </div>
    </div>
  );
}

function ConsentRow({
  legal,
  legalFailure,
  onRetryLegal,
  checked,
  missing,
  onChange,
}: {
  legal: LegalDocuments | undefined;
  /** Why the documents could not be read, when they could not. */
  legalFailure: string | undefined;
  onRetryLegal: () => void;
  checked: boolean;
  missing: boolean;
  onChange: (checked: boolean) => void;
}) {
  const { t } = useI18n();
  return (
    <div className="rp-stack">
      <label className="rp-check-row">
        <input
          type="checkbox"
          name="consent"
          checked={checked}
          aria-invalid={missing || undefined}
          aria-describedby={missing ? 'auth-consent-error' : undefined}
          onChange={(e) => onChange(e.target.checked)}
        />
        <span>
          {t('auth.consentPrefix')}
          {legal ? (
            <>
              <a className="rp-link" href={legal.terms.url} target="_blank" rel="noopener noreferrer">
                {t('auth.terms')}
              </a>
              {t('auth.consentAnd')}
              <a className="rp-link" href={legal.privacy.url} target="_blank" rel="noopener noreferrer">
                {t('auth.privacy')}
              </a>
            </>
          ) : (
            <>
              {t('auth.terms')}
              {t('auth.consentAnd')}
              {t('auth.privacy')}
            </>
          )}
        </span>
      </label>
      {legalFailure ? (
        <div className="rp-row" role="alert">
          <span className="rp-field-error">
            {t('auth.legalFailed')}
            <br />
            {legalFailure}
          </span>
          <Button size="sm" variant="ghost" icon="refresh" onClick={onRetryLegal}>
            {t('common.retry')}
          </Button>
        </div>
      ) : null}
      <FormProblem id="auth-consent-error" text={missing ? t('auth.consentRequired') : undefined} />
    </div>
  );
}

/** A field's message, under it, named by the input's aria-describedby. */
function FieldError({ id, text }: { id: string; text?: string }) {
  return text ? (
    <span className="rp-field-error" id={id}>
      {text}
    </span>
  ) : null;
}

function Field({
  name,
  label,
  error,
  ...input
}: {
  name: string;
  label: string;
  error?: string;
} & InputHTMLAttributes<HTMLInputElement>) {
  const errorId = `auth-${name}-error`;
  return (
    <label className="rp-field">
      <span className="rp-field-label">{label}</span>
      <input
        className="rp-input"
        name={name}
        aria-invalid={error ? true : undefined}
        aria-describedby={error ? errorId : undefined}
        {...input}
      />
      <FieldError id={errorId} text={error} />
    </label>
  );
}

/** Both forms end alike: the consent, the form's own problem, then the sign-in button. */
function SignInFoot({ consentRow, problem, busy }: { consentRow: ReactNode; problem?: string; busy: boolean }) {
  const { t } = useI18n();
  return (
    <>
      {consentRow}
      <FormProblem text={problem} />
      <Button variant="primary" type="submit" busy={busy}>
        {t('auth.signIn')}
      </Button>
    </>
  );
}

interface Failure {
  form?: string;
  fields: Record<string, string>;
}

/**
 * One sign-in attempt at a time: every required field filled (each empty one named), the consent
 * given, then the sign-in; a refusal lands beside its fields or on the form's line.
 */
function useSignInSubmit(
  consent: () => Consent | undefined,
  context: ErrorContext,
): {
  busy: boolean;
  failure: Failure | undefined;
  setFailure: (f: Failure | undefined) => void;
  /** `required` maps each field to whether it is filled and the key of its reminder. */
  submit: (required: Record<string, [boolean, string]>, signIn: (consent: Consent) => Promise<void>) => (event: FormEvent) => Promise<void>;
} {
  const { t } = useI18n();
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<Failure | undefined>(undefined);
  const submit = (required: Record<string, [boolean, string]>, signIn: (consent: Consent) => Promise<void>) => async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    const missing = Object.entries(required).filter(([, [filled]]) => !filled);
    if (missing.length > 0) {
      setFailure({ fields: Object.fromEntries(missing.map(([name, [, key]]) => [name, t(key)])) });
      return;
    }
    const given = consent();
    if (!given) return;
    setFailure(undefined);
    setBusy(true);
    try {
      await signIn(given);
    } catch (err) {
      setFailure(describeFailure(err, t, context));
      setBusy(false);
    }
  };
  return { busy, failure, setFailure, submit };
}

function PasswordForm({ consent, consentRow }: { consent: () => Consent | undefined; consentRow: ReactNode }) {
  const { t } = useI18n();
  const session = useSession();
  const [account, setAccount] = useState('');
  const [password, setPassword] = useState('');
  const { busy, failure, submit: submitWith } = useSignInSubmit(consent, 'signIn');
  const submit = submitWith(
    // A password is taken as typed; only the account is trimmed.
    { account: [account.trim() !== '', 'auth.accountRequired'], password: [password !== '', 'auth.passwordRequired'] },
    (given) => session.signInPassword(account.trim(), password, given),
  );

  return (
    <form className="rp-stack" onSubmit={submit} noValidate>
      <Field
        name="account"
        label={t('auth.account')}
        autoComplete="username"
        value={account}
        error={failure?.fields.account}
        onChange={(e) => setAccount(e.target.value)}
      />
      <Field
        name="password"
        type="password"
        label={t('auth.password')}
        autoComplete="current-password"
        value={password}
        error={failure?.fields.password}
        onChange={(e) => setPassword(e.target.value)}
      />
      <SignInFoot consentRow={consentRow} problem={failure?.form} busy={busy} />
    </form>
  );
}

function SmsForm({ consent, consentRow }: { consent: () => Consent | undefined; consentRow: ReactNode }) {
  const { t } = useI18n();
  const session = useSession();
  const [phone, setPhone] = useState('');
  const [code, setCode] = useState('');
  const [sending, setSending] = useState(false);
  const [sent, setSent] = useState(false);
  const { busy, failure, setFailure, submit: submitWith } = useSignInSubmit(consent, 'sms');
  const { remaining: left, start: startCountdown } = useSmsCountdown();

  const send = async () => {
    if (sending || left > 0) return;
    if (!isValidPhone(phone)) {
      setFailure({ fields: { phone: t(phone.trim() ? 'auth.phoneInvalid' : 'auth.phoneRequired') } });
      return;
    }
    setFailure(undefined);
    setSending(true);
    try {
      const { cooldownSec } = await session.sendSmsCode(phone.trim());
      setSent(true);
      startCountdown(cooldownSec);
    } catch (err) {
      setFailure(describeFailure(err, t, 'sms'));
    } finally {
      setSending(false);
    }
  };

  const submit = submitWith(
    { phone: [phone.trim() !== '', 'auth.phoneRequired'], code: [code.trim() !== '', 'auth.codeRequired'] },
    (given) => session.signInSms(phone.trim(), code.trim(), given),
  );

  return (
    <form className="rp-stack" onSubmit={submit} noValidate>
      <Field
        name="phone"
        type="tel"
        label={t('auth.phone')}
        autoComplete="tel"
        inputMode="tel"
        value={phone}
        error={failure?.fields.phone}
        onChange={(e) => setPhone(e.target.value)}
      />
      {/* The code's label sits over both the input and 获取验证码, so the two line up. */}
      <div className="rp-field">
        <label className="rp-field-label" htmlFor="auth-code">
          {t('auth.code')}
        </label>
        <div className="rp-row">
          <input
            id="auth-code"
            className="rp-input"
            name="code"
            autoComplete="one-time-code"
            inputMode="numeric"
            value={code}
            aria-invalid={failure?.fields.code ? true : undefined}
            aria-describedby={failure?.fields.code ? 'auth-code-error' : undefined}
            onChange={(e) => setCode(e.target.value)}
          />
          <Button variant="secondary" busy={sending} disabled={left > 0} onClick={send}>
            {left > 0 ? t('auth.resendIn', { seconds: left }) : t('auth.sendCode')}
          </Button>
        </div>
        <FieldError id="auth-code-error" text={failure?.fields.code} />
      </div>
      {sent && left > 0 ? <p className="rp-field-hint">{t('auth.smsSent', { seconds: left })}</p> : null}
      <SignInFoot consentRow={consentRow} problem={failure?.form} busy={busy} />
    </form>
  );
}
