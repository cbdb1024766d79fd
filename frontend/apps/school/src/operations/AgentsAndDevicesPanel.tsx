// 智能体 (the service's AI assistants, switched on and off) and 扫描仪 (the school's registered
// scanners, and finding new ones on the local network).
import { DataState, formatDate, useI18n, useResource } from '@quillora/core';
import { AIBadge, BidiText, Button, Card } from '@quillora/design-system';
import { listAgents, listDevices, removeDevice, setAgentEnabled, type Agent } from '../school-api';
import { usePermission } from '../saving';
import { useRowAction } from './forms';
import { ScannerFinder } from './ScannerFinder';

export function AgentsAndDevicesPanel() {
  const { t } = useI18n();
  const canEditAgents = usePermission('agents.edit');
  const canEditDevices = usePermission('devices.edit');
  const agents = useResource((signal) => listAgents(signal), (list) => list.length === 0);
  const devices = useResource((signal) => listDevices(signal), (list) => list.length === 0);
  const row = useRowAction();

  const toggle = (agent: Agent) =>
    row.run(agent.id, async () => {
      await setAgentEnabled(agent.id, !agent.enabled);
      agents.update((agents.data ?? []).map((a) => (a.id === agent.id ? { ...a, enabled: !a.enabled } : a)));
    });

  const remove = (id: string) =>
    row.run(id, async () => {
      await removeDevice(id);
      devices.retry();
    });

  return (
    <div className="rp-stack">
      <Card title={t('operations.agents.title')}>
        <DataState resource={agents} skeletons={1}>
          {(list) => (
            <ul className="rp-hairline-list">
              {list.map((a) => (
                <li key={a.id} className="rp-hairline-item">
                  <div className="rp-row">
                    <div className="rp-stack">
                      <span className="rp-hairline-title">
                        <span id={`agent-${a.id}`}>
                          <BidiText>{a.name}</BidiText>
                        </span>{' '}
                        <AIBadge label={t('operations.agents.ai')} />
                      </span>
                      <span className="rp-hairline-meta">
                        <BidiText>{a.description}</BidiText>
                      </span>
                    </div>
                    {/* The switch is named by the agent; its on or off is its checked state, so the
                        word beside it is for the eye only. */}
                    <label className="rp-check-row">
                      <input
                        type="checkbox"
                        role="switch"
                        className="rp-switch"
                        checked={a.enabled}
                        aria-labelledby={`agent-${a.id}`}
                        disabled={!canEditAgents || row.pending === a.id}
                        onChange={() => void toggle(a)}
                      />
                      <span aria-hidden="true">{a.enabled ? t('operations.agents.on') : t('operations.agents.off')}</span>
                    </label>
                  </div>
                </li>
              ))}
            </ul>
          )}
        </DataState>
      </Card>
      <Card title={t('lan.registered')}>
        <DataState resource={devices} skeletons={1} empty={t('lan.noneRegistered')}>
          {(list) => (
            <ul className="rp-hairline-list" data-devices="">
              {list.map((d) => (
                <li key={d.id} className="rp-hairline-item">
                  <div className="rp-row">
                    <div className="rp-stack">
                      <span className="rp-hairline-title">
                        <BidiText>{d.name}</BidiText>
                      </span>
                      <span className="rp-hairline-meta">
                        <BidiText>{d.makeAndModel}</BidiText> · {formatDate(d.registeredAt)}
                      </span>
                    </div>
                    <Button size="sm" variant="ghost" icon="trash" disabled={!canEditDevices} busy={row.pending === d.id} onClick={() => void remove(d.id)}>
                      {t('lan.remove')}
                    </Button>
                  </div>
                </li>
              ))}
            </ul>
          )}
        </DataState>
      </Card>
      <ScannerFinder canRegister={canEditDevices} onRegistered={devices.retry} />
    </div>
  );
}
