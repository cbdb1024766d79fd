// The school service as this app assumes it: every path, every answer's shape, and a small guard per answer.
// No other module of the app builds a URL; a screen calls these functions and gets typed data or an error.
// A malformed answer throws MalformedAnswerError (an ApiError with the invalid-answer code), which the
// screens show as an error state with 重试. The sign-in calls and GET /api/me live in the auth modules.
import { ApiError, INVALID_ANSWER, apiJson, isValidId, type Query, type Role, type InboxItem } from '@quillora/core';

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
