// The overview's PDF report save. Until the save flow is wired here, it stays visible and disabled.
import { Button } from '@quillora/design-system';
import { useI18n } from '@quillora/core';

export function OverviewReportButton() {
  const { t } = useI18n();
  return (
    <Button variant="primary" icon="download" disabled>
      {t('overview.saveReport')}
    </Button>
  );
}
