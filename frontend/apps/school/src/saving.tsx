// The save action as every screen offers it: the document is made first, then the system save
// panel, the commit and the check. Progress goes to the shell's status line; the outcome to a toast,
// or to a notice beside the button when the user has something to decide ("重新选择位置").
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import {
  PlatformActions,
  can,
  errorMessage,
  formatBytes,
  formatPercent,
  proposeFileName,
  saveDocument,
  showProgress,
  showToast,
  useFileOperationBusy,
  useI18n,
  useSession,
  type SaveKind,
} from '@quillora/core';
import { Button } from '@quillora/design-system';

export interface SaveSpec {
  /** The file name before the native name rules ("学生名单-三年级2班-2026-12-18"). */
  base: string;
  kind: SaveKind;
  /** Makes the document; `progress` reports a download's share (0..1) when it has one. */
  make: (signal: AbortSignal, progress: (fraction: number) => void) => Promise<Uint8Array>;
}

/** Today's date as the name part of a saved file, in the user's time zone. */
export function fileDate(now = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

export function usePermission(permission: string): boolean {
  const { view } = useSession();
  return view.phase === 'signedIn' && can(view.identity, permission);
}

export function useSaveFlow(): { busy: boolean; running: boolean; save: (spec: SaveSpec) => void; notice: ReactNode } {
  const { t } = useI18n();
  const busy = useFileOperationBusy();
  const [running, setRunning] = useState(false);
  const [notice, setNotice] = useState<{ text: string; retry?: SaveSpec } | null>(null);
  const leave = useRef<AbortController | null>(null);

  // Leaving the screen cancels a save in flight (the operation, the panel wait, the download).
  useEffect(() => () => leave.current?.abort(), []);

  const save = useCallback(
    (spec: SaveSpec) => {
      const controller = new AbortController();
      leave.current = controller;
      setNotice(null);
      setRunning(true);
      let clear = showProgress(t('save.preparing'));
      const say = (text: string) => {
        clear();
        clear = showProgress(text);
      };
      void saveDocument({
        filename: proposeFileName(spec.base, spec.kind),
        kind: spec.kind,
        signal: controller.signal,
        make: (signal) => spec.make(signal, (f) => say(t('save.downloading', { percent: formatPercent(f) }))),
        onPhase: (phase) => {
          if (phase === 'choosing') say(t('save.choosing'));
          if (phase === 'saving') say(t('save.saving'));
        },
      })
        .then((outcome) => {
          if (controller.signal.aborted) return;
          switch (outcome.status) {
            case 'saved':
              showToast(t('save.done', { name: outcome.name, size: formatBytes(outcome.byteLength) }), 'ok');
              break;
            case 'cancelled':
              showToast(t('save.cancelled'));
              break;
            case 'exists':
              setNotice({ text: t('save.exists'), retry: spec });
              break;
            case 'mismatch':
              setNotice({ text: t('save.mismatch') });
              break;
            case 'failed':
              setNotice({
                text: t('save.failed', {
                  message: outcome.messageKey ? t(outcome.messageKey) : errorMessage(outcome.error, t),
                }),
              });
              break;
            case 'busy':
              break;
          }
        })
        .finally(() => {
          clear();
          setRunning(false);
        });
    },
    [t],
  );

  const retry = notice?.retry;
  const view = notice ? (
    <div className="rp-banner rp-banner-warning" role="alert">
      <span>{notice.text}</span>
      {retry ? (
        <Button variant="secondary" size="sm" onClick={() => save(retry)} disabled={busy}>
          {t('save.reselect')}
        </Button>
      ) : null}
    </div>
  ) : null;
  return { busy, running, save, notice: view };
}

/** A save button with the platform's print, export and share beside it (disabled here). */
export function SaveActions({
  label,
  spec,
  disabled,
  icon = 'download',
}: {
  label: string;
  spec: () => SaveSpec;
  disabled?: boolean;
  icon?: 'download' | 'export';
}) {
  const flow = useSaveFlow();
  return (
    <div className="rp-stack">
      <div className="rp-row">
        <Button
          variant="secondary"
          icon={icon}
          busy={flow.running}
          disabled={disabled || flow.busy}
          onClick={() => flow.save(spec())}
        >
          {label}
        </Button>
        <PlatformActions />
      </div>
      {flow.notice}
    </div>
  );
}
