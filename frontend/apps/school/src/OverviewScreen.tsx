// 概览: the school at a glance — counts, today's homework, the 14-day hand-in trend, score bands and
// unread messages — with the report save and the platform's (disabled) print, export and share.
import {
  DataState,
  PlatformActions,
  Screen,
  formatCount,
  formatDate,
  formatPercent,
  useI18n,
  useResource,
  type Resource,
} from '@quillora/core';
import { Button, Card, FlatLineChart, ScoreBarChart } from '@quillora/design-system';
import { getOverview, type Overview } from './school-api';
import { OverviewReportButton } from './OverviewReportButton';

export function useOverview(): Resource<Overview> {
  return useResource(
    (signal) => getOverview(signal),
    (o) => o.counts.students === 0 && o.counts.teachers === 0 && o.counts.classes === 0,
  );
}

export function OverviewScreen({ onOpenMessages }: { onOpenMessages?: () => void }) {
  const { t } = useI18n();
  const overview = useOverview();
  return (
    <Screen
      heading={t('overview.title')}
      subtitle={overview.data ? t('overview.asOf', { time: formatDate(overview.data.asOf, 'datetime') }) : undefined}
      actions={<OverviewReportButton />}
    >
      <PlatformActions />
      <DataState resource={overview} skeletons={4}>
        {(data) => <OverviewContent data={data} onOpenMessages={onOpenMessages} />}
      </DataState>
    </Screen>
  );
}

function Figure({ label, value }: { label: string; value: string }) {
  return (
    <div className="rp-kpi">
      <span className="rp-kpi-value">{value}</span>
      <span className="rp-kpi-label">{label}</span>
    </div>
  );
}

function OverviewContent({ data, onOpenMessages }: { data: Overview; onOpenMessages?: () => void }) {
  const { t } = useI18n();
  const { counts, today } = data;
  const todayRate = today.assigned > 0 ? today.submitted / today.assigned : 0;
  // The last 14 days, oldest first, whatever the service sent.
  const trend = [...data.trend].sort((a, b) => Date.parse(a.date) - Date.parse(b.date)).slice(-14);
  return (
    <div className="rp-stack">
      <div className="rp-grid-3">
        <Card title={t('overview.counts')}>
          <div className="rp-row">
            <Figure label={t('overview.students')} value={formatCount(counts.students)} />
            <Figure label={t('overview.teachers')} value={formatCount(counts.teachers)} />
            <Figure label={t('overview.classes')} value={formatCount(counts.classes)} />
          </div>
        </Card>
        <Card title={t('overview.today')}>
          <div className="rp-row">
            <Figure label={t('overview.assigned')} value={formatCount(today.assigned)} />
            <Figure label={t('overview.submitted')} value={formatCount(today.submitted)} />
            <Figure label={t('overview.submitRate')} value={formatPercent(todayRate)} />
          </div>
        </Card>
        <Card title={t('overview.unread')}>
          <div className="rp-row">
            <Figure label={t('overview.unreadLabel')} value={formatCount(data.unreadMessages)} />
            {onOpenMessages ? (
              <Button variant="secondary" icon="messages" onClick={onOpenMessages}>
                {t('overview.openMessages')}
              </Button>
            ) : null}
          </div>
        </Card>
      </div>
      <div className="rp-grid-2">
        <Card title={t('overview.trend')}>
          {trend.length > 0 ? (
            <FlatLineChart
              label={t('overview.trendLabel')}
              points={trend.map((p) => ({ label: formatDate(p.date, 'date'), value: p.rate }))}
              valueFormat={formatPercent}
              max={1}
            />
          ) : (
            <p className="rp-muted">{t('common.empty')}</p>
          )}
        </Card>
        <Card title={t('overview.scoreBands')}>
          {data.scoreBands.length > 0 ? (
            <ScoreBarChart
              label={t('overview.scoreBandsLabel')}
              bands={data.scoreBands.map((b) => ({ label: b.band, value: b.count }))}
              valueFormat={formatCount}
            />
          ) : (
            <p className="rp-muted">{t('common.empty')}</p>
          )}
        </Card>
      </div>
    </div>
  );
}
