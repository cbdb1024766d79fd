// Print, export and share as this platform offers them: the capability commands answer supported:false,
// so the three items stay disabled and say why; "详情" shows the native side's own limitation texts.
import { useState } from 'react';
import { Button, Modal } from '@quillora/design-system';
import { actionAvailability, limitationsOf, useCapabilities } from '../native/capabilities';
import { useI18n } from '../i18n';

export function PlatformActions() {
  const { t } = useI18n();
  const capabilities = useCapabilities();
  const available = actionAvailability(capabilities);
  const [detailsOpen, setDetailsOpen] = useState(false);
  // Nothing on this platform runs a print, export or share, so an item is never enabled without a flow.
  const items = [
    { key: 'print', icon: 'print', text: available.print ? t('action.print') : t('action.printOff') },
    { key: 'export', icon: 'export', text: available.export ? t('action.export') : t('action.exportOff') },
    { key: 'share', icon: 'share', text: available.share ? t('action.share') : t('action.shareOff') },
  ] as const;
  const notes = [
    ...limitationsOf(capabilities?.print),
    ...limitationsOf(capabilities?.export),
    ...limitationsOf(capabilities?.share),
  ];
  return (
    <div className="rp-row" role="group" aria-label={t('action.groupLabel')}>
      {items.map((item) => (
        <Button key={item.key} variant="ghost" size="sm" icon={item.icon} disabled data-action={item.key}>
          {item.text}
        </Button>
      ))}
      <Button variant="ghost" size="sm" icon="info" onClick={() => setDetailsOpen(true)}>
        {t('action.details')}
      </Button>
      <Modal
        open={detailsOpen}
        title={t('action.detailsTitle')}
        onClose={() => setDetailsOpen(false)}
        closeLabel={t('common.close')}
      >
        {notes.length > 0 ? (
          <ul className="rp-stack">
            {notes.map((note, i) => (
              <li key={i}>{note}</li>
            ))}
          </ul>
        ) : (
          <p>{t('action.noDetails')}</p>
        )}
      </Modal>
    </div>
  );
}
