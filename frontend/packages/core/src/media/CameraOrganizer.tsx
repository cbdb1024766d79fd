// The page organiser of a paper submission: pick images in the system panel, see them as
// thumbnails, put them in order, drop one, see the totals, then upload with per-page and total
// progress, cancel, or resume after an interruption. There is no camera on this platform.
import { useEffect, useRef, useState } from 'react';
import { Button, ProgressBar } from '@quillora/design-system';
import { errorMessage } from '../auth/errors';
import { formatBytes, formatPercent } from '../i18n/formatters';
import { useI18n } from '../i18n';
import { useFileOperationBusy } from '../native/files';
import { showProgress } from '../shell/status';
import {
  DEFAULT_FILE_LIMITS,
  fileLimits,
  movePage,
  pickImages,
  releasePages,
  totalBytes,
  uploadPages,
  type FileLimits,
  type PickedPage,
  type UploadApi,
  type UploadProgress,
} from './mediaPipeline';

type Stage =
  | { kind: 'organising' }
  | { kind: 'uploading'; progress: UploadProgress | null }
  | { kind: 'interrupted'; uploadId: string; chunkBytes: number; sentBytes: number; totalBytes: number; error: unknown }
  | { kind: 'done'; pageCount: number };

export interface CameraOrganizerProps {
  api: UploadApi;
  /** Called once the service has the whole submission. */
  onUploaded?: (pageCount: number) => void;
}

export function CameraOrganizer({ api, onUploaded }: CameraOrganizerProps) {
  const { t } = useI18n();
  const fileBusy = useFileOperationBusy();
  const [limits, setLimits] = useState<FileLimits>(DEFAULT_FILE_LIMITS);
  const [pages, setPages] = useState<PickedPage[]>([]);
  const [stage, setStage] = useState<Stage>({ kind: 'organising' });
  const [message, setMessage] = useState<string | null>(null);
  const [picking, setPicking] = useState(false);
  const leave = useRef(new AbortController());
  const upload = useRef<AbortController | null>(null);
  const pagesRef = useRef(pages);
  pagesRef.current = pages;

  useEffect(() => {
    const controller = new AbortController();
    leave.current = controller;
    fileLimits().then(setLimits, () => undefined);
    return () => {
      // Leaving ends the pick, stops the running chunk and frees the thumbnails.
      controller.abort();
      upload.current?.abort();
      releasePages(pagesRef.current);
    };
  }, []);

  const pick = async () => {
    setMessage(null);
    setPicking(true);
    let clear = showProgress(t('images.choosing'));
    const outcome = await pickImages({
      signal: leave.current.signal,
      onProgress: (s) => {
        clear();
        clear = showProgress(s.phase === 'choosing' ? t('images.choosing') : t('images.reading', { n: s.n, total: s.total }));
      },
    });
    clear();
    setPicking(false);
    if (leave.current.signal.aborted) {
      if (outcome.status === 'picked') releasePages(outcome.pages);
      return;
    }
    if (outcome.status === 'picked') {
      const room = Math.max(0, limits.maxPages - pagesRef.current.length);
      const kept = outcome.pages.slice(0, room);
      releasePages(outcome.pages.slice(room));
      if (kept.length < outcome.pages.length) setMessage(t('images.tooMany', { max: limits.maxPages }));
      setPages((p) => [...p, ...kept]);
    } else if (outcome.status === 'failed') {
      setMessage(outcome.messageKey ? t(outcome.messageKey) : errorMessage(outcome.error, t));
    }
  };

  const remove = (index: number) => {
    setPages((p) => {
      releasePages([p[index]]);
      return p.filter((_, i) => i !== index);
    });
  };

  const send = async (resume?: { uploadId: string; chunkBytes: number }) => {
    setMessage(null);
    const controller = new AbortController();
    upload.current = controller;
    setStage({ kind: 'uploading', progress: null });
    let clear = () => {};
    const outcome = await uploadPages({
      api,
      pages,
      signal: controller.signal,
      resume,
      onProgress: (p) => {
        clear();
        clear = showProgress(
          t('upload.progress', { n: p.page, total: p.pages, percent: formatPercent(p.pageFraction) }),
        );
        setStage({ kind: 'uploading', progress: p });
      },
    });
    clear();
    upload.current = null;
    if (leave.current.signal.aborted) return;
    switch (outcome.status) {
      case 'done':
        setStage({ kind: 'done', pageCount: outcome.pageCount });
        onUploaded?.(outcome.pageCount);
        break;
      case 'cancelled':
        setStage({ kind: 'organising' });
        setMessage(t('upload.cancelled'));
        break;
      case 'interrupted':
        setStage({ kind: 'interrupted', ...outcome });
        break;
      case 'failed':
        setStage({ kind: 'organising' });
        setMessage(t('upload.failed', { message: errorMessage(outcome.error, t) }));
        break;
    }
  };

  const total = totalBytes(pages);
  const overLimit = pages.length > limits.maxPages || total > limits.maxBatchBytes;
  const organising = stage.kind === 'organising';

  return (
    <div className="rp-stack" data-organizer="">
      <p className="rp-muted">
        {t('images.limits', {
          pages: limits.maxPages,
          image: formatBytes(limits.maxImageBytes),
          batch: formatBytes(limits.maxBatchBytes),
        })}
      </p>
      {organising ? (
        <div className="rp-row">
          <Button
            variant="secondary"
            icon="plus"
            busy={picking}
            disabled={fileBusy || pages.length >= limits.maxPages}
            onClick={() => void pick()}
          >
            {t('images.pick')}
          </Button>
        </div>
      ) : null}

      {pages.length === 0 ? (
        <p className="rp-muted">{t('images.empty')}</p>
      ) : (
        <ol className="rp-paper-stage" aria-label={t('images.pagesLabel')}>
          {pages.map((page, i) => (
            <li key={page.key} className="rp-paper-page" data-page={i + 1}>
              <img src={page.url} alt={t('images.page', { n: i + 1 })} />
              <span className="rp-muted">
                {t('images.page', { n: i + 1 })} · {formatBytes(page.byteLength)}
              </span>
              {organising ? (
                <div className="rp-paper-toolbar">
                  <Button size="sm" variant="ghost" icon="back" disabled={i === 0} onClick={() => setPages((p) => movePage(p, i, i - 1))}>
                    {t('images.moveUp')}
                  </Button>
                  <Button
                    size="sm"
                    variant="ghost"
                    icon="next"
                    disabled={i === pages.length - 1}
                    onClick={() => setPages((p) => movePage(p, i, i + 1))}
                  >
                    {t('images.moveDown')}
                  </Button>
                  <Button size="sm" variant="ghost" icon="trash" onClick={() => remove(i)}>
                    {t('images.remove')}
                  </Button>
                </div>
              ) : null}
            </li>
          ))}
        </ol>
      )}
      <p>{t('images.total', { count: pages.length, size: formatBytes(total) })}</p>

      {stage.kind === 'uploading' && stage.progress ? (
        <UploadBars progress={stage.progress} />
      ) : null}

      {stage.kind === 'interrupted' ? (
        <div className="rp-banner rp-banner-warning" role="alert">
          <span>
            {t('upload.interrupted', {
              percent: formatPercent(stage.totalBytes ? stage.sentBytes / stage.totalBytes : 0),
            })}
            {/* The reason on its own line: a space does not part two sentences in Chinese. */}
            <br />
            {errorMessage(stage.error, t)}
          </span>
        </div>
      ) : null}
      {stage.kind === 'done' ? <p role="status">{t('upload.done', { count: stage.pageCount })}</p> : null}
      {message ? (
        <p className="rp-field-error" role="alert">
          {message}
        </p>
      ) : null}

      <div className="rp-row">
        {organising ? (
          <Button variant="primary" icon="upload" disabled={pages.length === 0 || overLimit || picking} onClick={() => void send()}>
            {t('upload.start')}
          </Button>
        ) : null}
        {stage.kind === 'uploading' ? (
          <Button variant="danger" icon="close" onClick={() => upload.current?.abort()}>
            {t('upload.cancel')}
          </Button>
        ) : null}
        {stage.kind === 'interrupted' ? (
          <>
            <Button
              variant="primary"
              icon="refresh"
              onClick={() => void send({ uploadId: stage.uploadId, chunkBytes: stage.chunkBytes })}
            >
              {t('upload.resume')}
            </Button>
            <Button
              variant="ghost"
              onClick={() => {
                void api.remove(stage.uploadId).catch(() => undefined);
                setStage({ kind: 'organising' });
              }}
            >
              {t('upload.discard')}
            </Button>
          </>
        ) : null}
      </div>
    </div>
  );
}

// The running page's bar and the whole submission's bar, each with its text above it (the bar is
// named by the same text, so the visible copy is not read twice).
function UploadBars({ progress }: { progress: UploadProgress }) {
  const { t } = useI18n();
  const bars = [
    {
      value: progress.pageFraction,
      text: t('upload.progress', { n: progress.page, total: progress.pages, percent: formatPercent(progress.pageFraction) }),
    },
    {
      value: progress.totalBytes ? progress.sentBytes / progress.totalBytes : 1,
      text: t('upload.bytes', { sent: formatBytes(progress.sentBytes), total: formatBytes(progress.totalBytes) }),
    },
  ];
  return (
    <div className="rp-stack" data-upload-progress="">
      {bars.map((bar, i) => (
        <div key={i} className="rp-stack">
          <span aria-hidden="true">{bar.text}</span>
          <ProgressBar value={bar.value} label={bar.text} />
        </div>
      ))}
    </div>
  );
}
