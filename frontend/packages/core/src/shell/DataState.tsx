// The four states drawn one way everywhere: skeleton cards while loading, "暂无数据" when empty,
// the error's text with 重试 on failure, and the caller's content when ready.
import type { ReactNode } from 'react';
import { Button, EmptyState } from '@quillora/design-system';
import { errorMessage } from '../auth/errors';
import { useI18n } from '../i18n';
import type { Resource } from './useResource';

export function SkeletonCards({ count = 3, label }: { count?: number; label: string }) {
  return (
    <div className="rp-grid" role="status" aria-busy="true" aria-label={label}>
      {Array.from({ length: count }, (_, i) => (
        <div key={i} className="rp-card rp-skeleton" aria-hidden="true" />
      ))}
    </div>
  );
}

export function ErrorState({ error, onRetry }: { error: unknown; onRetry: () => void }) {
  const { t } = useI18n();
  return (
    <div role="alert">
      <EmptyState
        icon="error"
        title={t('common.loadFailed')}
        description={errorMessage(error, t)}
        action={
          <Button variant="secondary" icon="refresh" onClick={onRetry}>
            {t('common.retry')}
          </Button>
        }
      />
    </div>
  );
}

export function DataState<T>({
  resource,
  children,
  skeletons,
  empty,
}: {
  resource: Resource<T>;
  children: (data: T) => ReactNode;
  skeletons?: number;
  /** What the empty state says beyond "暂无数据", if anything. */
  empty?: ReactNode;
}) {
  const { t } = useI18n();
  switch (resource.status) {
    case 'loading':
      return <SkeletonCards count={skeletons} label={t('common.loading')} />;
    case 'error':
      return <ErrorState error={resource.error} onRetry={resource.retry} />;
    case 'empty':
      return <EmptyState title={t('common.empty')} description={empty} />;
    case 'ready':
      return <>{children(resource.data as T)}</>;
  }
}
