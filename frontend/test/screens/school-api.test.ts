import { describe, expect, it } from 'vitest';
import fixtures from '../../mock/fixtures.json';
import {
  MalformedAnswerError,
  parseAccount,
  parseClass,
  parseMessage,
  parseMessageList,
  parseOverview,
} from '../../apps/school/src/school-api';
import { ApiError, INVALID_ANSWER } from '../../packages/core/src/auth/errors';

// The development service answers from these fixtures: the guards must take them as they are.
describe('answer guards accept the development service', () => {
  it('overview, classes, messages and the account', () => {
    const overview = { ...fixtures.overview, counts: { students: 1, teachers: 2, classes: 3 }, today: { assigned: 4, submitted: 3 }, unreadMessages: 2 };
    expect(parseOverview(overview).trend).toHaveLength(14);
    for (const c of fixtures.classes) expect(parseClass(c).id).toBe(c.id);
    const items = fixtures.messages.map(({ body: _b, folder: _f, ...m }) => m);
    expect(parseMessageList({ items, unreadCount: 3, nextCursor: null }).items).toHaveLength(items.length);
    for (const { folder: _f, ...m } of fixtures.messages) expect(parseMessage(m).body).toBe(m.body);
    const user = fixtures.users[0];
    expect(parseAccount({ ...user.identity, createdAt: user.createdAt }).role).toBe('school_admin');
  });
});

describe('a malformed answer is refused as an invalid answer, never half-read', () => {
  const good = { asOf: '2026-12-18T08:00:00Z', counts: { students: 1, teachers: 1, classes: 1 }, today: { assigned: 1, submitted: 0 }, trend: [], scoreBands: [], unreadMessages: 0 };
  it.each<[string, unknown]>([
    ['null', null],
    ['an array', []],
    ['a negative count', { ...good, counts: { ...good.counts, students: -1 } }],
    ['a fractional count', { ...good, unreadMessages: 1.5 }],
    ['a count as text', { ...good, today: { assigned: '1', submitted: 0 } }],
    ['a rate above 1', { ...good, trend: [{ date: '2026-12-18', rate: 1.2 }] }],
    ['a time that is no time', { ...good, asOf: 'soon' }],
    ['a band without a count', { ...good, scoreBands: [{ band: '90–100' }] }],
  ])('overview: %s', (_name, answer) => {
    let caught: unknown;
    try {
      parseOverview(answer);
    } catch (err) {
      caught = err;
    }
    expect(caught).toBeInstanceOf(MalformedAnswerError);
    expect(caught).toBeInstanceOf(ApiError);
    expect((caught as ApiError).code).toBe(INVALID_ANSWER);
  });

  it.each<[string, unknown]>([
    ['an id with a control character', { id: 'm\u0001', from: { id: 'u', name: 'n' }, subject: 's', sentAt: '2026-12-18T08:00:00Z', read: false, body: 'b' }],
    ['a body that is not text', { id: 'm', from: { id: 'u', name: 'n' }, subject: 's', sentAt: '2026-12-18T08:00:00Z', read: false, body: { html: '<b>' } }],
    ['no sender', { id: 'm', subject: 's', sentAt: '2026-12-18T08:00:00Z', read: false, body: 'b' }],
  ])('message: %s', (_name, answer) => {
    expect(() => parseMessage(answer)).toThrow(MalformedAnswerError);
  });
});
