// A class's roster, or a search across the school; add or edit a student in a sheet; save the
// roster as CSV.
import { useState } from 'react';
import { DataState, csvDocument, showToast, useI18n, useResource } from '@quillora/core';
import { BidiText, Button, Card } from '@quillora/design-system';
import {
  createStudent,
  listClassStudents,
  listClasses,
  searchStudents,
  updateStudent,
  type SchoolClass,
  type Student,
} from '../school-api';
import { SaveActions, fileDate, usePermission, type SaveSpec } from '../saving';
import { FormSheet, TextField } from './forms';

function genderText(gender: string | undefined, t: (key: string) => string): string {
  return gender === 'female' || gender === 'male' ? t(`operations.students.gender.${gender}`) : (gender ?? '');
}

/** The roster file: header, then one row per student in the service's order. */
export function rosterRows(students: readonly Student[], t: (key: string) => string): (string | undefined)[][] {
  return [
    [t('operations.students.studentNo'), t('operations.students.name'), t('operations.students.gender')],
    ...students.map((s) => [s.studentNo, s.name, genderText(s.gender, t)]),
  ];
}

export function StudentsPanel() {
  const { t } = useI18n();
  const classes = useResource((signal) => listClasses(signal), (list) => list.length === 0);
  const [classId, setClassId] = useState<string>('');
  const [query, setQuery] = useState('');
  const [searching, setSearching] = useState('');
  const current: SchoolClass | undefined = classes.data?.find((c) => c.id === classId) ?? classes.data?.[0];
  return (
    <div className="rp-stack">
      <div className="rp-row">
        <label className="rp-field">
          <span className="rp-field-label">{t('operations.students.class')}</span>
          <select
            className="rp-select"
            name="class"
            value={current?.id ?? ''}
            onChange={(e) => {
              setClassId(e.target.value);
              setSearching('');
            }}
          >
            {(classes.data ?? []).map((c) => (
              <option key={c.id} value={c.id}>
                {c.name}
              </option>
            ))}
          </select>
        </label>
        <form
          className="rp-row"
          role="search"
          onSubmit={(e) => {
            e.preventDefault();
            setSearching(query.trim());
          }}
        >
          <label className="rp-field">
            <span className="rp-field-label">{t('operations.students.search')}</span>
            <input className="rp-input" name="query" type="search" value={query} maxLength={60} onChange={(e) => setQuery(e.target.value)} />
          </label>
          <Button type="submit" variant="ghost" icon="search">
            {t('operations.students.searchButton')}
          </Button>
        </form>
      </div>
      <DataState resource={classes} skeletons={1}>
        {() => (current ? <Roster key={`${current.id}|${searching}`} schoolClass={current} query={searching} /> : null)}
      </DataState>
    </div>
  );
}

function Roster({ schoolClass, query }: { schoolClass: SchoolClass; query: string }) {
  const { t } = useI18n();
  const canEdit = usePermission('students.edit');
  const students = useResource(
    (signal) => (query ? searchStudents(query, signal) : listClassStudents(schoolClass.id, signal)),
    (list) => list.length === 0,
    [schoolClass.id, query],
  );
  const [editing, setEditing] = useState<Student | 'new' | null>(null);
  const spec = (): SaveSpec => ({
    base: t('operations.students.rosterFile', { name: schoolClass.name, date: fileDate() }),
    kind: 'csv',
    // Made from the service's roster at the moment of saving, not from what the screen shows.
    make: async (signal) => csvDocument(rosterRows(await listClassStudents(schoolClass.id, signal), t)),
  });
  return (
    <Card
      title={query ? t('operations.students.results', { query }) : schoolClass.name}
      actions={
        <Button variant="primary" icon="plus" disabled={!canEdit} onClick={() => setEditing('new')}>
          {t('operations.students.add')}
        </Button>
      }
    >
      <div className="rp-stack">
        {query ? null : <SaveActions label={t('operations.students.saveRoster')} spec={spec} />}
        <DataState resource={students} skeletons={2}>
          {(list) => (
            <table className="rp-table">
              <thead>
                <tr>
                  <th scope="col">{t('operations.students.studentNo')}</th>
                  <th scope="col">{t('operations.students.name')}</th>
                  <th scope="col">{t('operations.students.gender')}</th>
                  <th scope="col">{t('operations.actions')}</th>
                </tr>
              </thead>
              <tbody>
                {list.map((s) => (
                  <tr key={s.id}>
                    <td>{s.studentNo}</td>
                    <td>
                      <BidiText>{s.name}</BidiText>
                    </td>
                    <td>{genderText(s.gender, t) || '—'}</td>
                    <td>
                      <Button size="sm" variant="ghost" icon="edit" disabled={!canEdit} onClick={() => setEditing(s)}>
                        {t('operations.edit')}
                      </Button>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </DataState>
      </div>
      {editing ? (
        <StudentSheet
          student={editing === 'new' ? undefined : editing}
          classId={schoolClass.id}
          onClose={() => setEditing(null)}
          onSaved={() => {
            setEditing(null);
            students.retry();
          }}
        />
      ) : null}
    </Card>
  );
}

function StudentSheet({
  student,
  classId,
  onClose,
  onSaved,
}: {
  student?: Student;
  classId: string;
  onClose: () => void;
  onSaved: () => void;
}) {
  const { t } = useI18n();
  const [name, setName] = useState(student?.name ?? '');
  const [studentNo, setStudentNo] = useState(student?.studentNo ?? '');
  const [gender, setGender] = useState(student?.gender ?? '');
  const send = async () => {
    if (!name.trim() || !studentNo.trim()) return 'operations.required';
    const draft = { name: name.trim(), studentNo: studentNo.trim(), classId: student?.classId ?? classId, gender: gender || undefined };
    if (student) await updateStudent(student.id, draft);
    else await createStudent(draft);
    showToast(t('operations.saved'), 'ok');
    onSaved();
  };
  return (
    <FormSheet
      title={student ? t('operations.students.editTitle') : t('operations.students.add')}
      submitLabel={t('operations.save')}
      onClose={onClose}
      send={send}
    >
      <TextField label={t('operations.students.name')} name="name" value={name} maxLength={60} onChange={setName} />
      <TextField label={t('operations.students.studentNo')} name="studentNo" value={studentNo} maxLength={30} onChange={setStudentNo} />
      <label className="rp-field">
        <span className="rp-field-label">{t('operations.students.gender')}</span>
        <select className="rp-select" name="gender" value={gender} onChange={(e) => setGender(e.target.value)}>
          <option value="">{t('operations.none')}</option>
          <option value="female">{t('operations.students.gender.female')}</option>
          <option value="male">{t('operations.students.gender.male')}</option>
        </select>
      </label>
    </FormSheet>
  );
}
