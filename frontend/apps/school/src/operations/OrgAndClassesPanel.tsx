// Grades and their classes, each with its head teacher and student count; create, rename and
// archive a class in a sheet.
import { useState } from 'react';
import { DataState, showToast, useI18n, useResource } from '@quillora/core';
import { Badge, BidiText, Button, Card } from '@quillora/design-system';
import { createClass, listClasses, listTeachers, updateClass, type SchoolClass, type Teacher } from '../school-api';
import { usePermission } from '../saving';
import { FormSheet, TextField, useRowAction } from './forms';

type Editing = { kind: 'new' } | { kind: 'edit'; schoolClass: SchoolClass };

export function OrgAndClassesPanel() {
  const { t } = useI18n();
  const canEdit = usePermission('classes.edit');
  const data = useResource(
    async (signal) => {
      const [classes, teachers] = await Promise.all([listClasses(signal), listTeachers(signal)]);
      return { classes, teachers };
    },
    (d) => d.classes.length === 0,
  );
  const [editing, setEditing] = useState<Editing | null>(null);
  const row = useRowAction();

  const archive = (c: SchoolClass) =>
    row.run(c.id, async () => {
      await updateClass(c.id, { archived: !c.archived });
      data.retry();
    });

  return (
    <div className="rp-stack">
      <div className="rp-row">
        <Button variant="primary" icon="plus" disabled={!canEdit} onClick={() => setEditing({ kind: 'new' })}>
          {t('operations.org.newClass')}
        </Button>
      </div>
      <DataState resource={data} skeletons={3}>
        {({ classes, teachers }) => {
          const names = new Map(teachers.map((x) => [x.id, x.name]));
          const grades = [...new Set(classes.map((c) => c.grade))];
          // One grade under another: a grade's table needs the width for its names and actions.
          return (
            <div className="rp-stack">
              {grades.map((grade) => (
                <Card key={grade} title={grade}>
                  <table className="rp-table">
                    <thead>
                      <tr>
                        <th scope="col">{t('operations.org.class')}</th>
                        <th scope="col">{t('operations.org.headTeacher')}</th>
                        <th scope="col" className="rp-table-num">
                          {t('operations.org.students')}
                        </th>
                        <th scope="col">{t('operations.actions')}</th>
                      </tr>
                    </thead>
                    <tbody>
                      {classes
                        .filter((c) => c.grade === grade)
                        .map((c) => (
                          <tr key={c.id}>
                            <td>
                              <BidiText>{c.name}</BidiText>{' '}
                              {c.archived ? <Badge tone="warning">{t('operations.org.archived')}</Badge> : null}
                            </td>
                            <td>{c.headTeacherId ? <BidiText>{names.get(c.headTeacherId) ?? '—'}</BidiText> : '—'}</td>
                            <td className="rp-table-num">{c.studentCount}</td>
                            <td>
                              <div className="rp-row">
                                <Button size="sm" variant="ghost" icon="edit" disabled={!canEdit} onClick={() => setEditing({ kind: 'edit', schoolClass: c })}>
                                  {t('operations.org.rename')}
                                </Button>
                                <Button size="sm" variant="ghost" disabled={!canEdit} busy={row.pending === c.id} onClick={() => void archive(c)}>
                                  {c.archived ? t('operations.org.restore') : t('operations.org.archive')}
                                </Button>
                              </div>
                            </td>
                          </tr>
                        ))}
                    </tbody>
                  </table>
                </Card>
              ))}
            </div>
          );
        }}
      </DataState>
      {editing ? (
        <ClassSheet
          editing={editing}
          teachers={data.data?.teachers ?? []}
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

function ClassSheet({
  editing,
  teachers,
  onClose,
  onSaved,
}: {
  editing: Editing;
  teachers: Teacher[];
  onClose: () => void;
  onSaved: () => void;
}) {
  const { t } = useI18n();
  const start = editing.kind === 'edit' ? editing.schoolClass : undefined;
  const [name, setName] = useState(start?.name ?? '');
  const [grade, setGrade] = useState(start?.grade ?? '');
  const [headTeacherId, setHeadTeacherId] = useState(start?.headTeacherId ?? '');
  const send = async () => {
    if (!name.trim() || !grade.trim()) return 'operations.required';
    const draft = { name: name.trim(), grade: grade.trim(), headTeacherId: headTeacherId || undefined };
    if (start) await updateClass(start.id, draft);
    else await createClass(draft);
    showToast(t('operations.saved'), 'ok');
    onSaved();
  };

  return (
    <FormSheet
      title={start ? t('operations.org.renameTitle') : t('operations.org.newClass')}
      submitLabel={t('operations.save')}
      onClose={onClose}
      send={send}
    >
      <TextField label={t('operations.org.className')} name="className" value={name} maxLength={60} onChange={setName} />
      <TextField label={t('operations.org.grade')} name="grade" value={grade} maxLength={30} onChange={setGrade} />
      <label className="rp-field">
        <span className="rp-field-label">{t('operations.org.headTeacher')}</span>
        <select className="rp-select" name="headTeacher" value={headTeacherId} onChange={(e) => setHeadTeacherId(e.target.value)}>
          <option value="">{t('operations.none')}</option>
          {teachers.map((x) => (
            <option key={x.id} value={x.id}>
              {x.name}
            </option>
          ))}
        </select>
      </label>
    </FormSheet>
  );
}
