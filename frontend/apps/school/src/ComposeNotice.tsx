// "写通知": a notice to chosen classes, chosen teachers or all staff, with a subject and a plain-text body.
import { useEffect, useRef, useState, type FormEvent, type RefObject } from 'react';
import { DataState, FormProblem, errorMessage, showToast, useI18n, useResource } from '@quillora/core';
import { Button, Modal } from '@quillora/design-system';
import { listClasses, listTeachers, sendNotice, type SchoolClass, type Teacher } from './school-api';

interface Directory {
  classes: SchoolClass[];
  teachers: Teacher[];
}

const FORM_ID = 'compose-notice-form';

export function ComposeNotice({ open, onClose, onSent }: { open: boolean; onClose: () => void; onSent: () => void }) {
  const { t } = useI18n();
  // The form's problem and its 发送 live in the footer, which stays in view however long the
  // lists of classes and teachers make the form.
  const [problem, setProblem] = useState<string | undefined>(undefined);
  const [sending, setSending] = useState(false);
  // The dialog opens on the subject, where writing starts.
  const subjectRef = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (!open) setProblem(undefined);
  }, [open]);
  return (
    <Modal
      open={open}
      title={t('messages.compose')}
      onClose={onClose}
      closeLabel={t('common.close')}
      initialFocusRef={subjectRef}
      footer={
        <>
          <FormProblem text={problem} />
          <Button variant="secondary" onClick={onClose}>
            {t('common.cancel')}
          </Button>
          <Button variant="primary" type="submit" form={FORM_ID} busy={sending}>
            {t('messages.send')}
          </Button>
        </>
      }
    >
      {open ? (
        <ComposeForm
          onSent={onSent}
          sending={sending}
          setSending={setSending}
          setProblem={setProblem}
          subjectRef={subjectRef}
        />
      ) : null}
    </Modal>
  );
}

function toggle(list: string[], value: string): string[] {
  return list.includes(value) ? list.filter((x) => x !== value) : [...list, value];
}

function ComposeForm({
  onSent,
  sending,
  setSending,
  setProblem,
  subjectRef,
}: {
  onSent: () => void;
  sending: boolean;
  setSending: (sending: boolean) => void;
  setProblem: (problem: string | undefined) => void;
  subjectRef: RefObject<HTMLInputElement | null>;
}) {
  const { t } = useI18n();
  const directory = useResource<Directory>(
    async (signal) => {
      const [classes, teachers] = await Promise.all([listClasses(signal), listTeachers(signal)]);
      return { classes: classes.filter((c) => !c.archived), teachers };
    },
    () => false,
  );
  const [subject, setSubject] = useState('');
  const [body, setBody] = useState('');
  const [allStaff, setAllStaff] = useState(false);
  const [classIds, setClassIds] = useState<string[]>([]);
  const [teacherIds, setTeacherIds] = useState<string[]>([]);
  const controller = useRef<AbortController | null>(null);
  useEffect(() => () => controller.current?.abort(), []);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (sending) return;
    if (!subject.trim() || !body.trim()) {
      setProblem(t('messages.needSubjectBody'));
      return;
    }
    if (!allStaff && classIds.length === 0 && teacherIds.length === 0) {
      setProblem(t('messages.needAudience'));
      return;
    }
    setProblem(undefined);
    setSending(true);
    controller.current = new AbortController();
    try {
      await sendNotice(
        { subject: subject.trim(), body, audience: { classIds, teacherIds, allStaff } },
        controller.current.signal,
      );
      showToast(t('messages.sentToast'), 'ok');
      onSent();
    } catch (err) {
      if (!controller.current.signal.aborted) setProblem(errorMessage(err, t));
    } finally {
      setSending(false);
    }
  };

  return (
    <form className="rp-stack" id={FORM_ID} onSubmit={submit} noValidate>
      <label className="rp-field">
        <span className="rp-field-label">{t('messages.subject')}</span>
        <input ref={subjectRef} className="rp-input" name="subject" value={subject} maxLength={200} onChange={(e) => setSubject(e.target.value)} />
      </label>
      <label className="rp-field">
        <span className="rp-field-label">{t('messages.body')}</span>
        <textarea className="rp-textarea" name="body" rows={6} value={body} onChange={(e) => setBody(e.target.value)} />
      </label>
      <fieldset className="rp-stack">
        <legend className="rp-field-label">{t('messages.audience')}</legend>
        <label className="rp-check-row">
          <input type="checkbox" name="allStaff" checked={allStaff} onChange={(e) => setAllStaff(e.target.checked)} />
          <span>{t('messages.allStaff')}</span>
        </label>
        {allStaff ? null : (
          <DataState resource={directory} skeletons={1}>
            {(d) => (
              <div className="rp-grid-2">
                <fieldset className="rp-stack">
                  <legend className="rp-field-label">{t('messages.classes')}</legend>
                  {d.classes.length === 0 ? <p>{t('common.empty')}</p> : null}
                  {d.classes.map((c) => (
                    <label key={c.id} className="rp-check-row">
                      <input type="checkbox" checked={classIds.includes(c.id)} onChange={() => setClassIds((l) => toggle(l, c.id))} />
                      <span>{c.name}</span>
                    </label>
                  ))}
                </fieldset>
                <fieldset className="rp-stack">
                  <legend className="rp-field-label">{t('messages.teachers')}</legend>
                  {d.teachers.length === 0 ? <p>{t('common.empty')}</p> : null}
                  {d.teachers.map((teacher) => (
                    <label key={teacher.id} className="rp-check-row">
                      <input
                        type="checkbox"
                        checked={teacherIds.includes(teacher.id)}
                        onChange={() => setTeacherIds((l) => toggle(l, teacher.id))}
                      />
                      <span>{teacher.name}</span>
                    </label>
                  ))}
                </fieldset>
              </div>
            )}
          </DataState>
        )}
      </fieldset>
    </form>
  );
}
