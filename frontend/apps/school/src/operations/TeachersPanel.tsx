// The school's teachers with their subjects and classes; invite a teacher, change a teacher's
// assignments, save the list as CSV.
import { useState } from 'react';
import { DataState, csvDocument, showToast, useI18n, useResource, isValidPhone } from '@quillora/core';
import { BidiText, Button, Card } from '@quillora/design-system';
import { inviteTeacher, listClasses, listTeachers, updateTeacher, type SchoolClass, type Teacher } from '../school-api';
import { SaveActions, fileDate, usePermission, type SaveSpec } from '../saving';
import { FormSheet, TextField } from './forms';

function splitSubjects(text: string): string[] {
  return [...new Set(text.split(/[,，、\s]+/).map((s) => s.trim()).filter(Boolean))];
}

export function TeachersPanel() {
  const { t } = useI18n();
  const canInvite = usePermission('teachers.invite');
  const canEdit = usePermission('teachers.edit');
  const data = useResource(
    async (signal) => {
      const [teachers, classes] = await Promise.all([listTeachers(signal), listClasses(signal)]);
      return { teachers, classes };
    },
    (d) => d.teachers.length === 0,
  );
  const [editing, setEditing] = useState<Teacher | 'invite' | null>(null);
  const classNames = new Map((data.data?.classes ?? []).map((c) => [c.id, c.name]));
  const spec = (): SaveSpec => ({
    base: t('operations.teachers.listFile', { date: fileDate() }),
    kind: 'csv',
    make: async (signal) => {
      const [teachers, classes] = await Promise.all([listTeachers(signal), listClasses(signal)]);
      const names = new Map(classes.map((c) => [c.id, c.name]));
      return csvDocument([
        [t('operations.teachers.name'), t('operations.teachers.phone'), t('operations.teachers.subjects'), t('operations.teachers.classes')],
        ...teachers.map((x) => [x.name, x.phoneMasked, x.subjects.join('、'), x.classIds.map((id) => names.get(id) ?? id).join('、')]),
      ]);
    },
  });
  return (
    <div className="rp-stack">
      <div className="rp-row">
        <Button variant="primary" icon="plus" disabled={!canInvite} onClick={() => setEditing('invite')}>
          {t('operations.teachers.invite')}
        </Button>
      </div>
      <SaveActions label={t('operations.teachers.saveList')} spec={spec} />
      <DataState resource={data} skeletons={2}>
        {({ teachers }) => (
          <Card title={t('operations.tab.teachers')}>
            <table className="rp-table">
              <thead>
                <tr>
                  <th scope="col">{t('operations.teachers.name')}</th>
                  <th scope="col">{t('operations.teachers.phone')}</th>
                  <th scope="col">{t('operations.teachers.subjects')}</th>
                  <th scope="col">{t('operations.teachers.classes')}</th>
                  <th scope="col">{t('operations.actions')}</th>
                </tr>
              </thead>
              <tbody>
                {teachers.map((x) => (
                  <tr key={x.id}>
                    <td>
                      <BidiText>{x.name}</BidiText>
                    </td>
                    <td>{x.phoneMasked}</td>
                    <td>{x.subjects.join('、') || '—'}</td>
                    <td>{x.classIds.map((id) => classNames.get(id) ?? id).join('、') || '—'}</td>
                    <td>
                      <Button size="sm" variant="ghost" icon="edit" disabled={!canEdit} onClick={() => setEditing(x)}>
                        {t('operations.teachers.assign')}
                      </Button>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </Card>
        )}
      </DataState>
      {editing ? (
        <TeacherSheet
          teacher={editing === 'invite' ? undefined : editing}
          classes={data.data?.classes ?? []}
          onClose={() => setEditing(null)}
          onSaved={() => {
            setEditing(null);
            data.retry();
          }}
        />
      ) : null}
    </div>
  );
}

function TeacherSheet({
  teacher,
  classes,
  onClose,
  onSaved,
}: {
  teacher?: Teacher;
  classes: SchoolClass[];
  onClose: () => void;
  onSaved: () => void;
}) {
  const { t } = useI18n();
  const [name, setName] = useState('');
  const [phone, setPhone] = useState('');
  const [subjects, setSubjects] = useState(teacher?.subjects.join('、') ?? '');
  const [classIds, setClassIds] = useState<string[]>(teacher?.classIds ?? []);
  const send = async () => {
    if (!teacher && (!name.trim() || !isValidPhone(phone.trim()))) return 'operations.teachers.inviteInvalid';
    if (teacher) {
      await updateTeacher(teacher.id, { subjects: splitSubjects(subjects), classIds });
      showToast(t('operations.saved'), 'ok');
    } else {
      await inviteTeacher({ name: name.trim(), phone: phone.trim(), subjects: splitSubjects(subjects), classIds });
      showToast(t('operations.teachers.invited', { name: name.trim() }), 'ok');
    }
    onSaved();
  };
  return (
    <FormSheet
      title={teacher ? t('operations.teachers.assignTitle', { name: teacher.name }) : t('operations.teachers.invite')}
      submitLabel={teacher ? t('operations.save') : t('operations.teachers.send')}
      onClose={onClose}
      send={send}
    >
      {teacher ? null : (
        <>
          <TextField label={t('operations.teachers.name')} name="teacherName" value={name} maxLength={60} onChange={setName} />
          <TextField label={t('operations.teachers.phone')} name="phone" inputMode="tel" value={phone} maxLength={20} onChange={setPhone} />
        </>
      )}
      <TextField
        label={t('operations.teachers.subjects')}
        name="subjects"
        value={subjects}
        maxLength={100}
        onChange={setSubjects}
        hint={t('operations.teachers.subjectsHint')}
      />
      <fieldset className="rp-stack">
        <legend className="rp-field-label">{t('operations.teachers.classes')}</legend>
        {classes
          .filter((c) => !c.archived)
          .map((c) => (
            <label key={c.id} className="rp-check-row">
              <input
                type="checkbox"
                checked={classIds.includes(c.id)}
                onChange={(e) => setClassIds((ids) => (e.target.checked ? [...ids, c.id] : ids.filter((x) => x !== c.id)))}
              />
              {c.name}
            </label>
          ))}
      </fieldset>
    </FormSheet>
  );
}
