// 账户: the profile (display name editable), language and theme, this computer's features, sign-out,
// account deletion and the app's version and service origin.
import { useEffect, useRef, useState, type FormEvent, type ReactNode } from 'react';
import {
  API_ORIGIN,
  AccountDeletionFlow,
  DataState,
  FormProblem,
  Screen,
  LOCALE_NAMES,
  LOCALE_TAGS,
  LOCALES,
  THEME_CHOICES,
  errorMessage,
  showToast,
  useI18n,
  useResource,
  useSession,
  useThemeChoice,
  type Locale,
  type Resource,
  type ThemeChoice,
} from '@quillora/core';
import { Button, Card } from '@quillora/design-system';
import { DeviceFeatures } from './DeviceFeatures';
import { usePermission } from './saving';
import { getAccount, requestAccountDeletion, updateDisplayName, type Account } from './school-api';

// The package's version, set at build time (vite.config.ts, vitest.config.ts).
declare const __APP_VERSION__: string;

export function useAccount(): Resource<Account> {
  return useResource((signal) => getAccount(signal), () => false);
}

export function AccountScreen() {
  const { t } = useI18n();
  const account = useAccount();
  return (
    <Screen heading={t('account.title')}>
      <div className="rp-grid-2">
        <Card title={t('account.profile')}>
          <DataState resource={account} skeletons={1}>
            {(data) => <Profile account={data} onSaved={account.update} />}
          </DataState>
        </Card>
        <Preferences />
        <SessionActions />
        <About />
        {/* The longest card last, across both columns. */}
        <DeviceFeatures />
      </div>
    </Screen>
  );
}

function Profile({ account, onSaved }: { account: Account; onSaved: (a: Account) => void }) {
  const { t } = useI18n();
  const session = useSession();
  const canEdit = usePermission('account.edit');
  const [name, setName] = useState(account.displayName);
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | undefined>(undefined);
  const controller = useRef<AbortController | null>(null);
  useEffect(() => () => controller.current?.abort(), []);
  const trimmed = name.trim();
  const changed = trimmed !== account.displayName;

  const save = async (event: FormEvent) => {
    event.preventDefault();
    if (busy || !changed) return;
    if (!trimmed) {
      setProblem(t('account.nameRequired'));
      return;
    }
    setBusy(true);
    setProblem(undefined);
    const mine = new AbortController();
    controller.current = mine;
    try {
      const saved = await updateDisplayName(trimmed, mine.signal);
      onSaved(saved);
      setName(saved.displayName);
      showToast(t('account.nameSaved'), 'ok');
      // The top bar and other screens read the name from the signed-in identity.
      void session.refreshIdentity().catch(() => undefined);
    } catch (err) {
      if (!mine.signal.aborted) setProblem(errorMessage(err, t));
    } finally {
      if (!mine.signal.aborted) setBusy(false);
    }
  };

  return (
    <form className="rp-stack" onSubmit={save} noValidate>
      <label className="rp-field">
        <span className="rp-field-label">{t('account.displayName')}</span>
        <input
          className="rp-input"
          name="displayName"
          value={name}
          maxLength={64}
          readOnly={!canEdit}
          aria-invalid={problem ? true : undefined}
          onChange={(e) => setName(e.target.value)}
        />
      </label>
      <FormProblem text={problem} />
      <div className="rp-row">
        <Button variant="primary" type="submit" busy={busy} disabled={!changed || !canEdit}>
          {t('common.save')}
        </Button>
      </div>
      <Facts
        rows={[
          [t('account.school'), account.schoolName],
          [t('account.phone'), account.phoneMasked],
          [t('account.role'), t(`account.role.${account.role}`)],
        ]}
      />
    </form>
  );
}

/** Label and value pairs, aligned in two columns. */
function Facts({ rows }: { rows: [string, ReactNode][] }) {
  return (
    <table className="rp-table">
      <tbody>
        {rows.map(([label, value]) => (
          <tr key={label}>
            <th scope="row">{label}</th>
            <td>{value}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

const THEME_KEYS: Record<ThemeChoice, string> = {
  system: 'account.theme.system',
  light: 'account.theme.light',
  dark: 'account.theme.dark',
};

function Preferences() {
  const { t, locale, setLocale } = useI18n();
  const [theme, setTheme] = useThemeChoice();
  return (
    <Card title={t('account.preferences')}>
      <div className="rp-stack">
        <label className="rp-field">
          <span className="rp-field-label">{t('account.language')}</span>
          <select
            className="rp-select"
            name="locale"
            value={locale}
            onChange={(e) => setLocale(e.target.value as Locale)}
          >
            {LOCALES.map((l) => (
              <option key={l} value={l} lang={LOCALE_TAGS[l]}>
                {LOCALE_NAMES[l]}
              </option>
            ))}
          </select>
        </label>
        <fieldset className="rp-stack">
          <legend className="rp-field-label">{t('account.theme')}</legend>
          {THEME_CHOICES.map((choice) => (
            <label key={choice} className="rp-check-row">
              <input
                type="radio"
                name="theme"
                value={choice}
                checked={theme === choice}
                onChange={() => setTheme(choice)}
              />
              <span>{t(THEME_KEYS[choice])}</span>
            </label>
          ))}
        </fieldset>
      </div>
    </Card>
  );
}

function SessionActions() {
  const { t } = useI18n();
  const session = useSession();
  const [signingOut, setSigningOut] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const canDelete = usePermission('account.delete');
  const signOut = async () => {
    if (signingOut) return;
    setSigningOut(true);
    try {
      await session.signOut();
    } catch (err) {
      showToast(errorMessage(err, t), 'error');
      setSigningOut(false);
    }
  };
  return (
    <Card title={t('account.session')}>
      <div className="rp-row">
        <Button variant="secondary" busy={signingOut} onClick={signOut}>
          {t('account.signOut')}
        </Button>
        <Button variant="danger" disabled={!canDelete} onClick={() => setDeleting(true)}>
          {t('account.delete')}
        </Button>
      </div>
      <AccountDeletionFlow
        open={deleting}
        onClose={() => setDeleting(false)}
        request={(phrase, signal) => requestAccountDeletion(phrase, signal)}
      />
    </Card>
  );
}

function About() {
  const { t } = useI18n();
  return (
    <Card title={t('account.about')}>
      <Facts
        rows={[
          [t('account.version'), __APP_VERSION__],
          [t('account.apiOrigin'), <code key="origin">{API_ORIGIN}</code>],
        ]}
      />
    </Card>
  );
}
