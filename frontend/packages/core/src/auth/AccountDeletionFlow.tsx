// 注销账号: what deletion means, a typed confirmation, the request, then sign-out on this computer.
// The request itself is the caller's (the app knows the service's paths); this flow owns the steps.
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { Button, Modal } from '@quillora/design-system';
import { formatDate } from '../i18n/formatters';
import { useI18n } from '../i18n';
import { FormProblem } from '../shell/FormProblem';
import { showToast } from '../shell/status';
import { errorMessage } from './errors';
import { useSession } from './session';

export function AccountDeletionFlow({
  open,
  onClose,
  request,
}: {
  open: boolean;
  onClose: () => void;
  request: (confirmPhrase: string, signal: AbortSignal) => Promise<{ scheduledFor: string }>;
}) {
  const { t } = useI18n();
  return (
    <Modal open={open} title={t('account.deleteTitle')} onClose={onClose} closeLabel={t('common.close')}>
      {open ? <DeletionSteps onCancel={onClose} request={request} /> : null}
    </Modal>
  );
}

function DeletionSteps({
  onCancel,
  request,
}: {
  onCancel: () => void;
  request: (confirmPhrase: string, signal: AbortSignal) => Promise<{ scheduledFor: string }>;
}) {
  const { t } = useI18n();
  const session = useSession();
  const phrase = t('account.deletePhrase');
  const [typed, setTyped] = useState('');
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | undefined>(undefined);
  const controller = useRef<AbortController | null>(null);
  useEffect(() => () => controller.current?.abort(), []);
  const matches = typed.trim() === phrase;

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy || !matches) return;
    setBusy(true);
    setProblem(undefined);
    const mine = new AbortController();
    controller.current = mine;
    try {
      const { scheduledFor } = await request(phrase, mine.signal);
      showToast(t('account.deleteScheduled', { date: formatDate(scheduledFor, 'date') }), 'ok');
      await session.signOut();
    } catch (err) {
      if (!mine.signal.aborted) {
        setProblem(errorMessage(err, t));
        setBusy(false);
      }
    }
  };

  return (
    <form className="rp-stack" onSubmit={submit} noValidate>
      <p>{t('account.deleteIntro')}</p>
      <ul className="rp-stack">
        <li>{t('account.deleteConsequenceData')}</li>
        <li>{t('account.deleteConsequenceAccess')}</li>
        <li>{t('account.deleteConsequenceGrace')}</li>
      </ul>
      <label className="rp-field">
        <span className="rp-field-label">{t('account.deleteTypeToConfirm', { phrase })}</span>
        <input
          className="rp-input"
          name="confirmPhrase"
          autoComplete="off"
          value={typed}
          onChange={(e) => setTyped(e.target.value)}
        />
      </label>
      <FormProblem text={problem} />
      <div className="rp-row">
        <Button variant="secondary" onClick={onCancel}>
          {t('common.cancel')}
        </Button>
        <Button variant="danger" type="submit" busy={busy} disabled={!matches}>
          {t('account.deleteConfirm')}
        </Button>
      </div>
    </form>
  );
}
