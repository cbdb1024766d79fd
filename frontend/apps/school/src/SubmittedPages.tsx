// A student's submitted pages, fetched as images through system-http (its image rules apply) and
// shown by blob: URLs that are freed when the dialog closes.
import { useEffect, useState } from 'react';
import { errorMessage, useI18n } from '@quillora/core';
import { Button, Modal } from '@quillora/design-system';
import { getSubmissionPage, type Student } from './school-api';

type PageView = { pageId: string; url?: string; error?: unknown };

export function SubmittedPages({
  homeworkId,
  student,
  pageIds,
  onClose,
}: {
  homeworkId: string;
  student: Student;
  pageIds: string[];
  onClose: () => void;
}) {
  const { t } = useI18n();
  const [size, setSize] = useState<'thumb' | 'full'>('thumb');
  const [pages, setPages] = useState<PageView[]>(pageIds.map((pageId) => ({ pageId })));

  useEffect(() => {
    const controller = new AbortController();
    const urls: string[] = [];
    setPages(pageIds.map((pageId) => ({ pageId })));
    pageIds.forEach((pageId, i) => {
      getSubmissionPage(homeworkId, student.id, pageId, size, controller.signal).then(
        (blob) => {
          const url = URL.createObjectURL(blob);
          if (controller.signal.aborted) return URL.revokeObjectURL(url);
          urls.push(url);
          setPages((list) => list.map((p, j) => (j === i ? { pageId, url } : p)));
        },
        (error) => {
          if (!controller.signal.aborted) setPages((list) => list.map((p, j) => (j === i ? { pageId, error } : p)));
        },
      );
    });
    return () => {
      controller.abort();
      for (const url of urls) URL.revokeObjectURL(url);
    };
  }, [homeworkId, student.id, pageIds, size]);

  return (
    <Modal
      open
      title={t('teaching.pagesTitle', { name: student.name })}
      onClose={onClose}
      closeLabel={t('common.close')}
      footer={
        <Button variant="secondary" onClick={() => setSize(size === 'thumb' ? 'full' : 'thumb')}>
          {size === 'thumb' ? t('teaching.fullSize') : t('teaching.thumbSize')}
        </Button>
      }
    >
      <ol className={size === 'full' ? 'rp-paper-stage rp-paper-stage-zoomed' : 'rp-paper-stage'}>
        {pages.map((p, i) => (
          <li key={p.pageId} className="rp-paper-page">
            {p.url ? (
              <img src={p.url} alt={t('images.page', { n: i + 1 })} />
            ) : p.error ? (
              <span role="alert">{errorMessage(p.error, t)}</span>
            ) : (
              <span className="rp-skeleton" aria-label={t('common.loading')} />
            )}
            {/* The page's number under it, so the order reads at a glance (the image's alt says it aloud). */}
            <span aria-hidden="true">{t('images.page', { n: i + 1 })}</span>
          </li>
        ))}
      </ol>
    </Modal>
  );
}
