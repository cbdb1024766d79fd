// The school service as this app assumes it: every path, every answer's shape, and a small guard per answer.
// No other module of the app builds a URL; a screen calls these functions and gets typed data or an error.
// A malformed answer throws MalformedAnswerError (an ApiError with the invalid-answer code), which the
// screens show as an error state with 重试. The sign-in calls and GET /api/me live in the auth modules.
import { ApiError, INVALID_ANSWER, apiJson, isValidId, type Query, type Role, type InboxItem } from '@quillora/core';
import { apiBytes, apiStream, type ServerUploadState, type UploadApi } from '@quillora/core';

// ───────────────────────────── Shared guards ─────────────────────────────

/** An answer that does not have the shape this app expects. */
export class MalformedAnswerError extends ApiError {
  readonly where: string;
  constructor(where: string) {
    super(200, INVALID_ANSWER, `unexpected answer at ${where}`);
    this.name = 'MalformedAnswerError';
    this.where = where;
  }
}

type Json = Record<string, unknown>;

function fail(where: string): never {
  throw new MalformedAnswerError(where);
}

export function obj(v: unknown, where: string): Json {
  return typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Json) : fail(where);
}

export function str(v: unknown, where: string): string {
  return typeof v === 'string' ? v : fail(where);
}

export function num(v: unknown, where: string): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : fail(where);
}

/** A count: a finite number that is a whole number and not negative. */
export function count(v: unknown, where: string): number {
  return Number.isInteger(v) && (v as number) >= 0 ? (v as number) : fail(where);
}

export function bool(v: unknown, where: string): boolean {
  return typeof v === 'boolean' ? v : fail(where);
}

/** Ids are opaque texts of 1–128 characters without control characters. */
export function id(v: unknown, where: string): string {
  return isValidId(v) ? v : fail(where);
}

/** An ISO 8601 time the Date parser understands. */
export function isoTime(v: unknown, where: string): string {
  return typeof v === 'string' && !Number.isNaN(Date.parse(v)) ? v : fail(where);
}

export function optional<T>(v: unknown, guard: (v: unknown, where: string) => T, where: string): T | undefined {
  return v === undefined || v === null ? undefined : guard(v, where);
}

export function arr<T>(v: unknown, item: (v: unknown, where: string) => T, where: string): T[] {
  return Array.isArray(v) ? v.map((x, i) => item(x, `${where}[${i}]`)) : fail(where);
}

export function oneOf<T extends string>(v: unknown, values: readonly T[], where: string): T {
  return typeof v === 'string' && (values as readonly string[]).includes(v) ? (v as T) : fail(where);
}

/** Answers without a body (204) or whose body the app does not read. */
function ignoreBody(): void {}

/** One path segment from an id, so no id can reach into another path. */
export function seg(value: string): string {
  return encodeURIComponent(value);
}

// ───────────────────────────── Roles ─────────────────────────────

const ROLES: readonly Role[] = ['school_admin', 'staff'];

// ───────────────────────────── Overview ─────────────────────────────

export interface Overview {
  asOf: string;
  counts: { students: number; teachers: number; classes: number };
  today: { assigned: number; submitted: number };
  /** One point per day, oldest first; rate is the share of homework handed in (0..1). */
  trend: { date: string; rate: number }[];
  scoreBands: { band: string; count: number }[];
  unreadMessages: number;
}

function rate(v: unknown, where: string): number {
  const n = num(v, where);
  return n >= 0 && n <= 1 ? n : fail(where);
}

export function parseOverview(v: unknown): Overview {
  const o = obj(v, 'overview');
  const counts = obj(o.counts, 'overview.counts');
  const today = obj(o.today, 'overview.today');
  return {
    asOf: isoTime(o.asOf, 'overview.asOf'),
    counts: {
      students: count(counts.students, 'overview.counts.students'),
      teachers: count(counts.teachers, 'overview.counts.teachers'),
      classes: count(counts.classes, 'overview.counts.classes'),
    },
    today: {
      assigned: count(today.assigned, 'overview.today.assigned'),
      submitted: count(today.submitted, 'overview.today.submitted'),
    },
    trend: arr(
      o.trend,
      (p, w) => {
        const point = obj(p, w);
        return { date: isoTime(point.date, `${w}.date`), rate: rate(point.rate, `${w}.rate`) };
      },
      'overview.trend',
    ),
    scoreBands: arr(
      o.scoreBands,
      (b, w) => {
        const band = obj(b, w);
        return { band: str(band.band, `${w}.band`), count: count(band.count, `${w}.count`) };
      },
      'overview.scoreBands',
    ),
    unreadMessages: count(o.unreadMessages, 'overview.unreadMessages'),
  };
}

export function getOverview(signal?: AbortSignal): Promise<Overview> {
  return apiJson({ path: '/api/overview', signal, parse: parseOverview });
}

// ───────────────────────────── Directory (classes and teachers) ─────────────────────────────
// The notice audience picks from these; school operations edits them.

export interface SchoolClass {
  id: string;
  name: string;
  grade: string;
  headTeacherId?: string;
  studentCount: number;
  archived: boolean;
}

export function parseClass(v: unknown, where = 'class'): SchoolClass {
  const o = obj(v, where);
  return {
    id: id(o.id, `${where}.id`),
    name: str(o.name, `${where}.name`),
    grade: typeof o.grade === 'number' ? String(o.grade) : str(o.grade, `${where}.grade`),
    headTeacherId: optional(o.headTeacherId, id, `${where}.headTeacherId`),
    studentCount: count(o.studentCount, `${where}.studentCount`),
    archived: o.archived === undefined ? false : bool(o.archived, `${where}.archived`),
  };
}

/** Lists come as {items} (with nextCursor where the service pages). */
function items<T>(v: unknown, item: (v: unknown, where: string) => T, where: string): T[] {
  return arr(obj(v, where).items, item, `${where}.items`);
}

export function listClasses(signal?: AbortSignal): Promise<SchoolClass[]> {
  return apiJson({ path: '/api/classes', signal, parse: (v) => items(v, parseClass, 'classes') });
}

export interface Teacher {
  id: string;
  name: string;
  phoneMasked: string;
  subjects: string[];
  classIds: string[];
  role: string;
}

export function parseTeacher(v: unknown, where = 'teacher'): Teacher {
  const o = obj(v, where);
  return {
    id: id(o.id, `${where}.id`),
    name: str(o.name, `${where}.name`),
    phoneMasked: str(o.phoneMasked, `${where}.phoneMasked`),
    subjects: arr(o.subjects, str, `${where}.subjects`),
    classIds: arr(o.classIds, id, `${where}.classIds`),
    role: str(o.role, `${where}.role`),
  };
}

export function listTeachers(signal?: AbortSignal): Promise<Teacher[]> {
  return apiJson({ path: '/api/teachers', signal, parse: (v) => items(v, parseTeacher, 'teachers') });
}

// ───────────────────────────── Messages ─────────────────────────────

export type Folder = 'inbox' | 'sent';

/** The list entry, the same shape the shared inbox store keeps for the unread badge. */
export type MessageSummary = InboxItem;

export interface MessageList {
  items: MessageSummary[];
  unreadCount: number;
}

export interface Message extends MessageSummary {
  /** Plain text, shown as text (never as markup). */
  body: string;
}

export function parseMessageSummary(v: unknown, where = 'message'): MessageSummary {
  const o = obj(v, where);
  const from = obj(o.from, `${where}.from`);
  return {
    id: id(o.id, `${where}.id`),
    from: { id: id(from.id, `${where}.from.id`), name: str(from.name, `${where}.from.name`) },
    subject: str(o.subject, `${where}.subject`),
    preview: o.preview === undefined ? '' : str(o.preview, `${where}.preview`),
    sentAt: isoTime(o.sentAt, `${where}.sentAt`),
    read: bool(o.read, `${where}.read`),
  };
}

export function parseMessageList(v: unknown): MessageList {
  const o = obj(v, 'messages');
  return {
    items: arr(o.items, parseMessageSummary, 'messages.items'),
    unreadCount: count(o.unreadCount, 'messages.unreadCount'),
  };
}

export function parseMessage(v: unknown): Message {
  const summary = parseMessageSummary(v, 'message');
  return { ...summary, body: str(obj(v, 'message').body, 'message.body') };
}

export function listMessages(folder: Folder, signal?: AbortSignal, since?: string): Promise<MessageList> {
  const query: Query = { folder, since };
  return apiJson({ path: '/api/messages', query, signal, parse: parseMessageList });
}

export function getMessage(messageId: string, signal?: AbortSignal): Promise<Message> {
  return apiJson({ path: `/api/messages/${seg(messageId)}`, signal, parse: parseMessage });
}

export function markMessageRead(messageId: string, signal?: AbortSignal): Promise<void> {
  return apiJson({ method: 'POST', path: `/api/messages/${seg(messageId)}/read`, signal, parse: ignoreBody });
}

export interface Audience {
  classIds: string[];
  teacherIds: string[];
  allStaff: boolean;
}

export interface NoticeDraft {
  subject: string;
  body: string;
  audience: Audience;
}

export function sendNotice(draft: NoticeDraft, signal?: AbortSignal): Promise<void> {
  return apiJson({ method: 'POST', path: '/api/messages', body: draft, signal, parse: ignoreBody });
}

// ───────────────────────────── Account ─────────────────────────────

export interface Account {
  displayName: string;
  phoneMasked: string;
  schoolName: string;
  role: Role;
  createdAt: string;
}

export function parseAccount(v: unknown): Account {
  const o = obj(v, 'account');
  return {
    displayName: str(o.displayName, 'account.displayName'),
    phoneMasked: str(o.phoneMasked, 'account.phoneMasked'),
    schoolName: str(o.schoolName, 'account.schoolName'),
    role: oneOf(o.role, ROLES, 'account.role'),
    createdAt: isoTime(o.createdAt, 'account.createdAt'),
  };
}

export function getAccount(signal?: AbortSignal): Promise<Account> {
  return apiJson({ path: '/api/account', signal, parse: parseAccount });
}

export function updateDisplayName(displayName: string, signal?: AbortSignal): Promise<Account> {
  return apiJson({ method: 'PATCH', path: '/api/account', body: { displayName }, signal, parse: parseAccount });
}

export interface DeletionScheduled {
  scheduledFor: string;
}

export function requestAccountDeletion(confirmPhrase: string, signal?: AbortSignal): Promise<DeletionScheduled> {
  return apiJson({
    method: 'POST',
    path: '/api/account/deletion',
    body: { confirmPhrase },
    signal,
    parse: (v) => ({ scheduledFor: isoTime(obj(v, 'deletion').scheduledFor, 'deletion.scheduledFor') }),
  });
}

// ═════════════════════════════ Teaching ═════════════════════════════
// Homework, submissions, their page images and uploads, results and class reports.

export type SubmissionStatus = 'missing' | 'submitted' | 'reviewed';
const SUBMISSION_STATUSES: readonly SubmissionStatus[] = ['missing', 'submitted', 'reviewed'];

export interface HomeworkSummary {
  id: string;
  classId: string;
  title: string;
  subject: string;
  dueAt: string;
  assignedCount: number;
  submittedCount: number;
  reviewedCount: number;
}

export interface RubricItem {
  id: string;
  label: string;
  points: number;
}

export interface Submission {
  studentId: string;
  status: SubmissionStatus;
  pageIds: string[];
  score?: number;
  feedback?: { text: string; aiGenerated: boolean };
}

export interface HomeworkDetail extends HomeworkSummary {
  rubric: RubricItem[];
  submissions: Submission[];
}

function parseHomeworkSummary(v: unknown, where = 'homework'): HomeworkSummary {
  const o = obj(v, where);
  return {
    id: id(o.id, `${where}.id`),
    classId: id(o.classId, `${where}.classId`),
    title: str(o.title, `${where}.title`),
    subject: str(o.subject, `${where}.subject`),
    dueAt: isoTime(o.dueAt, `${where}.dueAt`),
    assignedCount: count(o.assignedCount, `${where}.assignedCount`),
    submittedCount: count(o.submittedCount, `${where}.submittedCount`),
    reviewedCount: count(o.reviewedCount, `${where}.reviewedCount`),
  };
}

function parseSubmission(v: unknown, where: string): Submission {
  const o = obj(v, where);
  const feedback = optional(o.feedback, obj, `${where}.feedback`);
  return {
    studentId: id(o.studentId, `${where}.studentId`),
    status: oneOf(o.status, SUBMISSION_STATUSES, `${where}.status`),
    pageIds: arr(o.pageIds, id, `${where}.pageIds`),
    score: optional(o.score, num, `${where}.score`),
    feedback: feedback && {
      text: str(feedback.text, `${where}.feedback.text`),
      aiGenerated: bool(feedback.aiGenerated, `${where}.feedback.aiGenerated`),
    },
  };
}

export function parseHomeworkDetail(v: unknown): HomeworkDetail {
  const o = obj(v, 'homework');
  return {
    ...parseHomeworkSummary(o),
    rubric: arr(
      o.rubric,
      (r, w) => {
        const item = obj(r, w);
        return { id: id(item.id, `${w}.id`), label: str(item.label, `${w}.label`), points: num(item.points, `${w}.points`) };
      },
      'homework.rubric',
    ),
    submissions: arr(o.submissions, parseSubmission, 'homework.submissions'),
  };
}

export function listHomework(classId: string, signal?: AbortSignal): Promise<HomeworkSummary[]> {
  return apiJson({
    path: '/api/homework',
    query: { classId },
    signal,
    parse: (v) => items(v, parseHomeworkSummary, 'homework'),
  });
}

export function getHomework(homeworkId: string, signal?: AbortSignal): Promise<HomeworkDetail> {
  return apiJson({ path: `/api/homework/${seg(homeworkId)}`, signal, parse: parseHomeworkDetail });
}

export interface HomeworkResult {
  studentId: string;
  studentName: string;
  studentNo: string;
  status: SubmissionStatus;
  score?: number;
  submittedAt?: string;
}

export function getHomeworkResults(homeworkId: string, signal?: AbortSignal): Promise<HomeworkResult[]> {
  return apiJson({
    path: `/api/homework/${seg(homeworkId)}/results`,
    signal,
    parse: (v) =>
      items(
        v,
        (r, w) => {
          const o = obj(r, w);
          return {
            studentId: id(o.studentId, `${w}.studentId`),
            studentName: str(o.studentName, `${w}.studentName`),
            studentNo: str(o.studentNo, `${w}.studentNo`),
            status: oneOf(o.status, SUBMISSION_STATUSES, `${w}.status`),
            score: optional(o.score, num, `${w}.score`),
            submittedAt: optional(o.submittedAt, isoTime, `${w}.submittedAt`),
          };
        },
        'results',
      ),
  });
}

/** Image answers go through the transport's image rules: this Accept, a 20 MiB cap, the type checked. */
const IMAGE_ACCEPT = 'image/webp, image/jpeg, image/png';

export async function getSubmissionPage(
  homeworkId: string,
  studentId: string,
  pageId: string,
  size: 'thumb' | 'full',
  signal?: AbortSignal,
): Promise<Blob> {
  const { bytes, contentType } = await apiBytes({
    path: `/api/homework/${seg(homeworkId)}/submissions/${seg(studentId)}/pages/${seg(pageId)}`,
    query: { size },
    accept: IMAGE_ACCEPT,
    signal,
  });
  return new Blob([bytes as BlobPart], { type: contentType });
}

function parseUploadState(v: unknown): ServerUploadState {
  return {
    pages: arr(
      obj(v, 'upload').pages,
      (p, w) => {
        const o = obj(p, w);
        return {
          index: count(o.index, `${w}.index`),
          receivedBytes: count(o.receivedBytes, `${w}.receivedBytes`),
          complete: bool(o.complete, `${w}.complete`),
        };
      },
      'upload.pages',
    ),
  };
}

/** The upload calls of one student's submission, for the media pipeline. */
export function submissionUploads(homeworkId: string, studentId: string): UploadApi {
  const base = (uploadId: string) => `/api/homework-uploads/${seg(uploadId)}`;
  return {
    create: (pages) =>
      apiJson({
        method: 'POST',
        path: `/api/homework/${seg(homeworkId)}/submissions/${seg(studentId)}/uploads`,
        body: { pages },
        parse: (v) => {
          const o = obj(v, 'upload');
          return { uploadId: id(o.uploadId, 'upload.uploadId'), chunkBytes: count(o.chunkBytes, 'upload.chunkBytes') };
        },
      }),
    putChunk: (uploadId, page, chunk, body, signal) =>
      apiBytes({
        method: 'PUT',
        path: `${base(uploadId)}/pages/${page}/chunks/${chunk}`,
        accept: 'application/json',
        rawBody: body,
        contentType: 'application/octet-stream',
        signal,
      }),
    status: (uploadId, signal) => apiJson({ path: base(uploadId), signal, parse: parseUploadState }),
    complete: (uploadId, signal) =>
      apiJson({
        method: 'POST',
        path: `${base(uploadId)}/complete`,
        signal,
        parse: (v) => ({ pageCount: count(obj(obj(v, 'complete').submission, 'complete.submission').pageCount, 'complete.pageCount') }),
      }),
    remove: (uploadId) => apiJson({ method: 'DELETE', path: base(uploadId), parse: ignoreBody }),
  };
}

export type ReportProgress = (received: number, total?: number) => void;

async function pdfReport(path: string, query: Query | undefined, signal: AbortSignal, onProgress?: ReportProgress) {
  const { bytes } = await apiStream({ path, query, accept: 'application/pdf', signal, onProgress });
  return bytes;
}

export function getClassReport(classId: string, signal: AbortSignal, onProgress?: ReportProgress): Promise<Uint8Array> {
  return pdfReport(`/api/reports/classes/${seg(classId)}.pdf`, undefined, signal, onProgress);
}

export function getOverviewReport(
  range: { from: string; to: string },
  signal: AbortSignal,
  onProgress?: ReportProgress,
): Promise<Uint8Array> {
  return pdfReport('/api/reports/overview.pdf', range, signal, onProgress);
}

// ═════════════════════════════ Operations ═════════════════════════════
// Classes, students, teachers, agents, devices and governance as the operations panels edit them.

export interface ClassDraft {
  name: string;
  grade: string;
  headTeacherId?: string;
  archived?: boolean;
}

export function createClass(draft: ClassDraft, signal?: AbortSignal): Promise<SchoolClass> {
  return apiJson({ method: 'POST', path: '/api/classes', body: draft, signal, parse: (v) => parseClass(v) });
}

export function updateClass(classId: string, change: Partial<ClassDraft>, signal?: AbortSignal): Promise<SchoolClass> {
  return apiJson({ method: 'PATCH', path: `/api/classes/${seg(classId)}`, body: change, signal, parse: (v) => parseClass(v) });
}

export interface Student {
  id: string;
  name: string;
  studentNo: string;
  classId: string;
  gender?: string;
}

function parseStudent(v: unknown, where = 'student'): Student {
  const o = obj(v, where);
  return {
    id: id(o.id, `${where}.id`),
    name: str(o.name, `${where}.name`),
    studentNo: str(o.studentNo, `${where}.studentNo`),
    classId: id(o.classId, `${where}.classId`),
    gender: optional(o.gender, str, `${where}.gender`),
  };
}

export function listClassStudents(classId: string, signal?: AbortSignal): Promise<Student[]> {
  return apiJson({
    path: `/api/classes/${seg(classId)}/students`,
    signal,
    parse: (v) => items(v, parseStudent, 'students'),
  });
}

export function searchStudents(query: string, signal?: AbortSignal): Promise<Student[]> {
  return apiJson({ path: '/api/students', query: { query }, signal, parse: (v) => items(v, parseStudent, 'students') });
}

export type StudentDraft = Omit<Student, 'id'>;

export function createStudent(draft: StudentDraft, signal?: AbortSignal): Promise<Student> {
  return apiJson({ method: 'POST', path: '/api/students', body: draft, signal, parse: (v) => parseStudent(v) });
}

export function updateStudent(studentId: string, draft: StudentDraft, signal?: AbortSignal): Promise<Student> {
  return apiJson({ method: 'PATCH', path: `/api/students/${seg(studentId)}`, body: draft, signal, parse: (v) => parseStudent(v) });
}

export function updateTeacher(
  teacherId: string,
  change: { subjects?: string[]; classIds?: string[] },
  signal?: AbortSignal,
): Promise<Teacher> {
  return apiJson({ method: 'PATCH', path: `/api/teachers/${seg(teacherId)}`, body: change, signal, parse: (v) => parseTeacher(v) });
}

export interface Invitation {
  name: string;
  phone: string;
  subjects: string[];
  classIds: string[];
}

export function inviteTeacher(invitation: Invitation, signal?: AbortSignal): Promise<{ id: string; status: string }> {
  return apiJson({
    method: 'POST',
    path: '/api/teachers/invitations',
    body: invitation,
    signal,
    parse: (v) => {
      const o = obj(v, 'invitation');
      return { id: id(o.id, 'invitation.id'), status: str(o.status, 'invitation.status') };
    },
  });
}

export interface Agent {
  id: string;
  name: string;
  description: string;
  enabled: boolean;
}

function parseAgent(v: unknown, where = 'agent'): Agent {
  const o = obj(v, where);
  return {
    id: id(o.id, `${where}.id`),
    name: str(o.name, `${where}.name`),
    description: str(o.description, `${where}.description`),
    enabled: bool(o.enabled, `${where}.enabled`),
  };
}

export function listAgents(signal?: AbortSignal): Promise<Agent[]> {
  return apiJson({ path: '/api/agents', signal, parse: (v) => items(v, parseAgent, 'agents') });
}

/** PATCH answers the agent list or the one agent; either way the caller gets the changed agent. */
export function setAgentEnabled(agentId: string, enabled: boolean, signal?: AbortSignal): Promise<void> {
  return apiJson({ method: 'PATCH', path: `/api/agents/${seg(agentId)}`, body: { enabled }, signal, parse: ignoreBody });
}

export interface Device {
  id: string;
  name: string;
  makeAndModel: string;
  capabilitySha256: string;
  registeredAt: string;
}

function parseDevice(v: unknown, where = 'device'): Device {
  const o = obj(v, where);
  return {
    id: id(o.id, `${where}.id`),
    name: str(o.name, `${where}.name`),
    makeAndModel: str(o.makeAndModel, `${where}.makeAndModel`),
    capabilitySha256: str(o.capabilitySha256, `${where}.capabilitySha256`),
    registeredAt: isoTime(o.registeredAt, `${where}.registeredAt`),
  };
}

export function listDevices(signal?: AbortSignal): Promise<Device[]> {
  return apiJson({ path: '/api/devices', signal, parse: (v) => items(v, parseDevice, 'devices') });
}

export interface DeviceRegistration {
  name: string;
  makeAndModel: string;
  source: 'discovered' | 'manual';
  capabilitySha256: string;
}

export function registerDevice(registration: DeviceRegistration, signal?: AbortSignal): Promise<Device> {
  return apiJson({ method: 'POST', path: '/api/devices', body: registration, signal, parse: (v) => parseDevice(v) });
}

export function removeDevice(deviceId: string, signal?: AbortSignal): Promise<void> {
  return apiJson({ method: 'DELETE', path: `/api/devices/${seg(deviceId)}`, signal, parse: ignoreBody });
}

/** Administrators by teacher id; the service may name them too. */
export function listAdmins(signal?: AbortSignal): Promise<string[]> {
  return apiJson({
    path: '/api/governance/admins',
    signal,
    parse: (v) =>
      items(v, (x, w) => (typeof x === 'string' ? id(x, w) : id(obj(x, w).teacherId, `${w}.teacherId`)), 'admins'),
  });
}

export function grantAdmin(teacherId: string, signal?: AbortSignal): Promise<void> {
  return apiJson({ method: 'POST', path: '/api/governance/admins', body: { teacherId }, signal, parse: ignoreBody });
}

export function revokeAdmin(teacherId: string, signal?: AbortSignal): Promise<void> {
  return apiJson({ method: 'DELETE', path: `/api/governance/admins/${seg(teacherId)}`, signal, parse: ignoreBody });
}

export interface AuditEntry {
  at: string;
  actorName: string;
  action: string;
  target: string;
}

export interface AuditPage {
  items: AuditEntry[];
  nextCursor?: string;
}

export function listAudit(cursor: string | undefined, signal?: AbortSignal): Promise<AuditPage> {
  return apiJson({
    path: '/api/governance/audit',
    query: { cursor, limit: 50 },
    signal,
    parse: (v) => ({
      items: items(
        v,
        (e, w) => {
          const o = obj(e, w);
          return {
            at: isoTime(o.at, `${w}.at`),
            actorName: str(o.actorName, `${w}.actorName`),
            action: str(o.action, `${w}.action`),
            target: str(o.target, `${w}.target`),
          };
        },
        'audit',
      ),
      nextCursor: optional(obj(v, 'audit').nextCursor, str, 'audit.nextCursor'),
    }),
  });
}
