// 教学: classes, their homework and one homework's detail in three panes. The detail shows each
// student's submission state, the rubric, scores and feedback (AI-written feedback marked), and lets a
// teacher upload paper homework for a student, look at submitted pages, and save results and the
// class report.
import { useMemo, useState } from 'react';
import {
  CameraOrganizer,
  DataState,
  Screen,
  csvDocument,
  formatDate,
  showToast,
  useI18n,
  useResource,
} from '@quillora/core';
import { AIBadge, BidiText, Button, Card, Chip, HairlineList, RubricChecklist, Sheet } from '@quillora/design-system';
import {
  getClassReport,
  getHomework,
  getHomeworkResults,
  listClassStudents,
  listClasses,
  listHomework,
  submissionUploads,
  type HomeworkDetail,
  type SchoolClass,
  type Student,
  type Submission,
  type SubmissionStatus,
} from './school-api';
import { SaveActions, fileDate, usePermission, type SaveSpec } from './saving';
import { SubmittedPages } from './SubmittedPages';

const STATUS_TONE: Record<SubmissionStatus, 'neutral' | 'info' | 'ok'> = {
  missing: 'neutral',
  submitted: 'info',
  reviewed: 'ok',
};

export function TeachingScreen() {
  const { t } = useI18n();
  const classes = useResource((signal) => listClasses(signal), (list) => list.length === 0);
  const [classId, setClassId] = useState<string | null>(null);
  const [homeworkId, setHomeworkId] = useState<string | null>(null);
  const active = classes.data?.filter((c) => !c.archived) ?? [];
  const current = active.find((c) => c.id === classId) ?? active[0];

  return (
    <Screen heading={t('teaching.title')}>
      <div className="rp-three-pane">
        <div className="rp-pane-list">
          <Card title={t('teaching.classes')}>
            <DataState resource={classes} skeletons={1}>
              {() => (
                <HairlineList
                  label={t('teaching.classes')}
                  items={active}
                  getKey={(c) => c.id}
                  selectedKey={current?.id}
                  onSelect={(c) => {
                    setClassId(c.id);
                    setHomeworkId(null);
                  }}
                  renderItem={(c) => (
                    <div className="rp-stack">
                      <span className="rp-hairline-title">{c.name}</span>
                      <span className="rp-hairline-meta">{t('teaching.studentCount', { count: c.studentCount })}</span>
                    </div>
                  )}
                />
              )}
            </DataState>
          </Card>
        </div>
        {current ? (
          <ClassHomework key={current.id} schoolClass={current} homeworkId={homeworkId} onSelect={setHomeworkId} />
        ) : null}
      </div>
    </Screen>
  );
}

function ClassHomework({
  schoolClass,
  homeworkId,
  onSelect,
}: {
  schoolClass: SchoolClass;
  homeworkId: string | null;
  onSelect: (id: string) => void;
}) {
  const { t } = useI18n();
  const canSave = usePermission('reports.save');
  const homework = useResource((signal) => listHomework(schoolClass.id, signal), (list) => list.length === 0, [schoolClass.id]);
  const selected = homework.data?.find((h) => h.id === homeworkId) ?? homework.data?.[0];
  const reportSpec = (): SaveSpec => ({
    base: t('teaching.reportFile', { name: schoolClass.name, date: fileDate() }),
    kind: 'pdf',
    make: (signal, progress) => getClassReport(schoolClass.id, signal, (got, total) => {
      if (total) progress(got / total);
    }),
  });
  return (
    <>
      <div className="rp-pane-detail">
        <Card title={t('teaching.homework')}>
          <DataState resource={homework} skeletons={2}>
            {(list) => (
              <HairlineList
                label={t('teaching.homework')}
                items={list}
                getKey={(h) => h.id}
                selectedKey={selected?.id}
                onSelect={(h) => onSelect(h.id)}
                renderItem={(h) => (
                  <div className="rp-stack">
                    <span className="rp-hairline-title">
                      <BidiText>{h.title}</BidiText>
                    </span>
                    <span className="rp-hairline-meta">
                      {h.subject} · {t('teaching.due', { date: formatDate(h.dueAt, 'datetime') })} ·{' '}
                      {t('teaching.counts', { submitted: h.submittedCount, assigned: h.assignedCount, reviewed: h.reviewedCount })}
                    </span>
                  </div>
                )}
              />
            )}
          </DataState>
        </Card>
        <Card title={t('teaching.classReport')}>
          <SaveActions label={t('teaching.saveReport')} spec={reportSpec} disabled={!canSave} />
        </Card>
      </div>
      <div className="rp-pane-aside">
        {selected ? <HomeworkPane key={selected.id} homeworkId={selected.id} classId={schoolClass.id} /> : null}
      </div>
    </>
  );
}

function HomeworkPane({ homeworkId, classId }: { homeworkId: string; classId: string }) {
  const detail = useResource(
    async (signal) => {
      const [hw, students] = await Promise.all([getHomework(homeworkId, signal), listClassStudents(classId, signal)]);
      return { hw, students };
    },
    () => false,
    [homeworkId, classId],
  );
  return (
    <DataState resource={detail} skeletons={2}>
      {({ hw, students }) => <HomeworkDetailView hw={hw} students={students} onChanged={detail.retry} />}
    </DataState>
  );
}

function HomeworkDetailView({ hw, students, onChanged }: { hw: HomeworkDetail; students: Student[]; onChanged: () => void }) {
  const { t } = useI18n();
  const canUpload = usePermission('homework.upload');
  const canSave = usePermission('reports.save');
  const [studentId, setStudentId] = useState<string | null>(null);
  const [uploadFor, setUploadFor] = useState<Student | null>(null);
  const [pagesFor, setPagesFor] = useState<{ student: Student; submission: Submission } | null>(null);
  const names = useMemo(() => new Map(students.map((s) => [s.id, s])), [students]);
  const byStudent = useMemo(() => new Map(hw.submissions.map((s) => [s.studentId, s])), [hw.submissions]);
  const chosen = students.find((s) => s.id === studentId) ?? students[0];
  const submission = chosen ? byStudent.get(chosen.id) : undefined;
  const uploads = useMemo(() => (uploadFor ? submissionUploads(hw.id, uploadFor.id) : null), [hw.id, uploadFor]);

  const resultsSpec = (): SaveSpec => ({
    base: t('teaching.resultsFile', { title: hw.title, date: fileDate() }),
    kind: 'csv',
    make: async (signal) => {
      const results = await getHomeworkResults(hw.id, signal);
      return csvDocument([
        [t('teaching.csv.studentNo'), t('teaching.csv.name'), t('teaching.csv.status'), t('teaching.csv.score'), t('teaching.csv.submittedAt')],
        ...results.map((r) => [
          r.studentNo,
          r.studentName,
          t(`teaching.status.${r.status}`),
          r.score,
          r.submittedAt ? formatDate(r.submittedAt, 'datetime') : '',
        ]),
      ]);
    },
  });

  return (
    <div className="rp-stack">
      <Card title={<BidiText>{hw.title}</BidiText>}>
        <div className="rp-stack">
          <p className="rp-muted">
            {hw.subject} · {t('teaching.due', { date: formatDate(hw.dueAt, 'datetime') })}
          </p>
          <SaveActions label={t('teaching.saveResults')} spec={resultsSpec} disabled={!canSave} />
        </div>
      </Card>
      <Card title={t('teaching.submissions')}>
        <div className="rp-chip-group" role="group" aria-label={t('teaching.submissions')}>
          {students.map((s) => {
            const status = byStudent.get(s.id)?.status ?? 'missing';
            return (
              <Chip key={s.id} tone={STATUS_TONE[status]} selected={chosen?.id === s.id} onClick={() => setStudentId(s.id)}>
                {s.name} · {t(`teaching.status.${status}`)}
              </Chip>
            );
          })}
        </div>
      </Card>
      {chosen ? (
        <Card title={<BidiText>{chosen.name}</BidiText>}>
          <div className="rp-stack">
            <p>
              {t(`teaching.status.${submission?.status ?? 'missing'}`)}
              {submission?.score !== undefined ? ` · ${t('teaching.score', { score: submission.score })}` : ''}
            </p>
            {submission?.feedback ? (
              <div className="rp-stack">
                <span className="rp-row">
                  <strong>{t('teaching.feedback')}</strong>
                  {submission.feedback.aiGenerated ? <AIBadge label={t('teaching.aiFeedback')} /> : null}
                </span>
                <BidiText as="p">{submission.feedback.text}</BidiText>
              </div>
            ) : null}
            <div className="rp-row">
              <Button variant="primary" icon="upload" disabled={!canUpload} onClick={() => setUploadFor(chosen)}>
                {t('teaching.upload')}
              </Button>
              <Button
                variant="secondary"
                disabled={!submission || submission.pageIds.length === 0}
                onClick={() => submission && setPagesFor({ student: chosen, submission })}
              >
                {t('teaching.viewPages')}
              </Button>
            </div>
          </div>
        </Card>
      ) : null}
      <Card title={t('teaching.rubric')}>
        <RubricChecklist
          label={t('teaching.rubric')}
          items={hw.rubric.map((r) => ({ id: r.id, label: r.label, points: r.points }))}
          pointsFormat={(p) => t('teaching.points', { points: p })}
        />
      </Card>
      <Card title={t('teaching.scores')}>
        <table className="rp-table">
          <thead>
            <tr>
              <th scope="col">{t('teaching.csv.name')}</th>
              <th scope="col">{t('teaching.csv.status')}</th>
              <th scope="col" className="rp-table-num">
                {t('teaching.csv.score')}
              </th>
            </tr>
          </thead>
          <tbody>
            {hw.submissions.map((s) => (
              <tr key={s.studentId}>
                <td>
                  <BidiText>{names.get(s.studentId)?.name ?? s.studentId}</BidiText>
                </td>
                <td>{t(`teaching.status.${s.status}`)}</td>
                <td className="rp-table-num">{s.score ?? '—'}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </Card>

      <Sheet
        open={uploadFor !== null}
        title={uploadFor ? t('upload.title', { name: uploadFor.name }) : ''}
        onClose={() => setUploadFor(null)}
        closeLabel={t('common.close')}
      >
        {uploads ? (
          <CameraOrganizer
            api={uploads}
            onUploaded={(count) => {
              showToast(t('upload.done', { count }), 'ok');
              setUploadFor(null);
              onChanged();
            }}
          />
        ) : null}
      </Sheet>
      {pagesFor ? (
        <SubmittedPages
          homeworkId={hw.id}
          student={pagesFor.student}
          pageIds={pagesFor.submission.pageIds}
          onClose={() => setPagesFor(null)}
        />
      ) : null}
    </div>
  );
}
