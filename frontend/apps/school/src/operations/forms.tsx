// The pieces every operations sheet and row action shares: a labelled text field, the form's
// error line, one submit at a time with the service's refusal shown, and row actions that say
// their failure in a toast.
import { useState, type FormEvent, type HTMLAttributes, type ReactNode } from 'react';
import { errorMessage, showToast, useI18n } from '@quillora/core';
import { Button, Sheet } from '@quillora/design-system';

export function TextField({
  label,
  name,
  value,
  onChange,
  maxLength,
  inputMode,
  hint,
}: {
  label: string;
  name: string;
  value: string;
  onChange: (value: string) => void;
  maxLength: number;
  inputMode?: HTMLAttributes<HTMLInputElement>['inputMode'];
  hint?: string;
}) {
  return (
    <label className="rp-field">
      <span className="rp-field-label">{label}</span>
      <input
        className="rp-input"
        name={name}
        value={value}
        maxLength={maxLength}
        inputMode={inputMode}
        onChange={(e) => onChange(e.target.value)}
      />
      {hint ? <span className="rp-field-hint">{hint}</span> : null}
    </label>
  );
}

/**
 * A sheet holding one form. `send` returns a text key for a refusal the page finds itself, or
 * nothing; a service refusal is shown under the fields and the sheet stays open.
 */
export function FormSheet({
  title,
  submitLabel,
  onClose,
  send,
  children,
}: {
  title: string;
  submitLabel: string;
  onClose: () => void;
  send: () => Promise<string | void>;
  children: ReactNode;
}) {
  const { t } = useI18n();
  const [error, setError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setSending(true);
    setError(null);
    try {
      const problem = await send();
      if (problem) setError(t(problem));
    } catch (err) {
      setError(errorMessage(err, t));
    } finally {
      setSending(false);
    }
  };
  return (
    <Sheet open title={title} onClose={onClose} closeLabel={t('common.close')}>
      <form className="rp-stack" onSubmit={(e) => void submit(e)}>
        {children}
        {error ? (
          <p className="rp-field-error" role="alert">
            {error}
          </p>
        ) : null}
        <div className="rp-row">
          <Button type="submit" variant="primary" busy={sending}>
            {submitLabel}
          </Button>
        </div>
      </form>
    </Sheet>
  );
}

/** Row actions (archive, switch, remove): one id busy at a time, a failure said in a toast. */
export function useRowAction(): { pending: string | null; run: (id: string, action: () => Promise<void>) => Promise<void> } {
  const { t } = useI18n();
  const [pending, setPending] = useState<string | null>(null);
  const run = async (id: string, action: () => Promise<void>) => {
    setPending(id);
    try {
      await action();
    } catch (err) {
      showToast(errorMessage(err, t), 'error');
    } finally {
      setPending(null);
    }
  };
  return { pending, run };
}
