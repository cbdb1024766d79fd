// 校务: the school's organisation in five panels behind a tab bar. The last panel opened is
// remembered, so coming back to 校务 shows it again.
import { useRef, useState, type KeyboardEvent } from 'react';
import { ErrorBoundary, Screen, useI18n } from '@quillora/core';
import { AgentsAndDevicesPanel } from './operations/AgentsAndDevicesPanel';
import { GovernancePanel } from './operations/GovernancePanel';
import { OrgAndClassesPanel } from './operations/OrgAndClassesPanel';
import { StudentsPanel } from './operations/StudentsPanel';
import { TeachersPanel } from './operations/TeachersPanel';

export type PanelId = 'org' | 'students' | 'teachers' | 'agents' | 'governance';
const PANELS: readonly PanelId[] = ['org', 'students', 'teachers', 'agents', 'governance'];
const STORAGE_KEY = 'quillora.operations.panel';

function rememberedPanel(): PanelId {
  try {
    const saved = localStorage.getItem(STORAGE_KEY);
    return (PANELS as readonly string[]).includes(saved ?? '') ? (saved as PanelId) : 'org';
  } catch {
    return 'org';
  }
}

export function OperationsScreen() {
  const { t } = useI18n();
  const [panel, setPanel] = useState<PanelId>(rememberedPanel);
  const tabs = useRef<(HTMLButtonElement | null)[]>([]);
  const choose = (next: PanelId) => {
    setPanel(next);
    try {
      localStorage.setItem(STORAGE_KEY, next);
    } catch {
      // Storage refused: the choice holds for this visit only.
    }
  };
  const onKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const at = PANELS.indexOf(panel);
    const to = e.key === 'ArrowRight' ? at + 1 : e.key === 'ArrowLeft' ? at - 1 : -2;
    if (to === -2) return;
    const next = PANELS[(to + PANELS.length) % PANELS.length];
    choose(next);
    tabs.current[PANELS.indexOf(next)]?.focus();
    e.preventDefault();
  };
  return (
    <Screen heading={t('operations.title')}>
      <div className="rp-tabs" role="tablist" aria-label={t('operations.tabs')} onKeyDown={onKey}>
        {PANELS.map((id, i) => (
          <button
            key={id}
            ref={(el) => {
              tabs.current[i] = el;
            }}
            type="button"
            role="tab"
            className="rp-tab"
            id={`operations-tab-${id}`}
            aria-selected={panel === id}
            aria-controls={`operations-panel-${id}`}
            tabIndex={panel === id ? 0 : -1}
            onClick={() => choose(id)}
          >
            {t(`operations.tab.${id}`)}
          </button>
        ))}
      </div>
      <div role="tabpanel" id={`operations-panel-${panel}`} aria-labelledby={`operations-tab-${panel}`} data-panel={panel}>
        <ErrorBoundary key={panel}>
          {panel === 'org' ? <OrgAndClassesPanel /> : null}
          {panel === 'students' ? <StudentsPanel /> : null}
          {panel === 'teachers' ? <TeachersPanel /> : null}
          {panel === 'agents' ? <AgentsAndDevicesPanel /> : null}
          {panel === 'governance' ? <GovernancePanel /> : null}
        </ErrorBoundary>
      </div>
    </Screen>
  );
}
