// Who administers the school (grant, revoke), the audit log page by page, and the log as CSV.
import { useState } from 'react';
import { DataState, csvDocument, errorMessage, formatDate, showToast, useI18n, useResource } from '@quillora/core';
import { BidiText, Button, Card, HairlineList } from '@quillora/design-system';
import { grantAdmin, listAdmins, listAudit, listTeachers, revokeAdmin, type AuditEntry } from '../school-api';
import { SaveActions, fileDate, usePermission, type SaveSpec } from '../saving';
import { useRowAction } from './forms';

/** The log file never follows more pages than this (50 entries each). */
const MAX_CSV_PAGES = 200;

export function GovernancePanel() {
  const { t } = useI18n();
  const canManage = usePermission('governance.manage');
  const people = useResource(
    async (signal) => {
      const [admins, teachers] = await Promise.all([listAdmins(signal), listTeachers(signal)]);
      return { admins, teachers };
    },
    (d) => d.teachers.length === 0,
  );
  const row = useRowAction();
  const [entries, setEntries] = useState<AuditEntry[]>([]);
  const [cursor, setCursor] = useState<string | undefined>(undefined);
  const first = useResource(
    async (signal) => {
      const page = await listAudit(undefined, signal);
      setEntries(page.items);
      setCursor(page.nextCursor);
      return page;
    },
    (p) => p.items.length === 0,
  );
  const [loadingMore, setLoadingMore] = useState(false);

  const change = (teacherId: string, admin: boolean) =>
    row.run(teacherId, async () => {
      await (admin ? revokeAdmin(teacherId) : grantAdmin(teacherId));
      people.retry();
    });

  const more = async () => {
    setLoadingMore(true);
    try {
      const page = await listAudit(cursor);
      setEntries((e) => [...e, ...page.items]);
      setCursor(page.nextCursor);
    } catch (err) {
      showToast(errorMessage(err, t), 'error');
    } finally {
      setLoadingMore(false);
    }
  };

  const spec = (): SaveSpec => ({
    base: t('operations.governance.auditFile', { date: fileDate() }),
    kind: 'csv',
    make: async (signal) => {
      const all: AuditEntry[] = [];
      let next: string | undefined;
      for (let i = 0; i < MAX_CSV_PAGES; i++) {
        const page = await listAudit(next, signal);
        all.push(...page.items);
        next = page.nextCursor;
        if (!next) break;
      }
      return csvDocument([
        [t('operations.governance.at'), t('operations.governance.actor'), t('operations.governance.action'), t('operations.governance.target')],
        ...all.map((e) => [formatDate(e.at, 'datetime'), e.actorName, e.action, e.target]),
      ]);
    },
  });

  return (
    <div className="rp-stack">
      <Card title={t('operations.governance.admins')}>
        <DataState resource={people} skeletons={1}>
          {({ admins, teachers }) => (
            <ul className="rp-hairline-list">
              {teachers.map((x) => {
                const admin = admins.includes(x.id);
                return (
                  <li key={x.id} className="rp-hairline-item">
                    <div className="rp-row">
                      <div className="rp-stack">
                        <span className="rp-hairline-title">
                          <BidiText>{x.name}</BidiText>
                        </span>
                        <span className="rp-hairline-meta">
                          {admin ? t('operations.governance.isAdmin') : t('operations.governance.notAdmin')}
                        </span>
                      </div>
                      <Button
                        size="sm"
                        variant={admin ? 'danger' : 'secondary'}
                        disabled={!canManage}
                        busy={row.pending === x.id}
                        onClick={() => void change(x.id, admin)}
                      >
                        {admin ? t('operations.governance.revoke') : t('operations.governance.grant')}
                      </Button>
                    </div>
                  </li>
                );
              })}
            </ul>
          )}
        </DataState>
      </Card>
      <Card title={t('operations.governance.audit')}>
        <div className="rp-stack">
          <SaveActions label={t('operations.governance.saveAudit')} spec={spec} />
          <DataState resource={first} skeletons={2}>
            {() => (
              <>
                <HairlineList
                  label={t('operations.governance.audit')}
                  items={entries}
                  getKey={(e) => `${e.at}|${e.actorName}|${e.action}|${e.target}`}
                  renderItem={(e) => (
                    <div className="rp-stack">
                      <span className="rp-hairline-title">
                        <BidiText>{e.actorName}</BidiText> · {e.action} · <BidiText>{e.target}</BidiText>
                      </span>
                      <span className="rp-hairline-meta">{formatDate(e.at, 'datetime')}</span>
                    </div>
                  )}
                />
                {cursor ? (
                  <Button variant="ghost" busy={loadingMore} onClick={() => void more()}>
                    {t('operations.governance.more')}
                  </Button>
                ) : null}
              </>
            )}
          </DataState>
        </div>
      </Card>
    </div>
  );
}
