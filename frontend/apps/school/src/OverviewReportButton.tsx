// The overview's PDF report save: the last 14 days' report is downloaded and checked first, then
// placed where the user picks, never over an existing file.
import { Button } from '@quillora/design-system';
import { useI18n } from '@quillora/core';
import { getOverviewReport } from './school-api';
import { fileDate, usePermission, useSaveFlow } from './saving';

export function OverviewReportButton() {
  const { t } = useI18n();
  const canSave = usePermission('reports.save');
  const flow = useSaveFlow();
  const save = () => {
    const to = new Date();
    const from = new Date(to.getTime() - 13 * 86_400_000);
    flow.save({
      base: t('save.overviewReportFile', { date: fileDate(to) }),
      kind: 'pdf',
      make: (signal, progress) =>
        getOverviewReport({ from: fileDate(from), to: fileDate(to) }, signal, (got, total) => {
          if (total) progress(got / total);
        }),
    });
  };
  return (
    <div className="rp-stack">
      <Button variant="primary" icon="download" busy={flow.running} disabled={!canSave || flow.busy} onClick={save}>
        {t('overview.saveReport')}
      </Button>
      {flow.notice}
    </div>
  );
}
