// The one shape of a screen's data: loading, empty, error or ready, with retry.
// The load takes an AbortSignal; unmounting the screen (or a newer load) aborts the request in flight.
import { useCallback, useEffect, useRef, useState } from 'react';

export type ResourceStatus = 'loading' | 'empty' | 'error' | 'ready';

export interface Resource<T> {
  status: ResourceStatus;
  data: T | undefined;
  error: unknown;
  retry: () => void;
  /** Replaces the data in place (after an edit the service answered), keeping the status in step. */
  update: (data: T) => void;
}

interface State<T> {
  status: ResourceStatus;
  data: T | undefined;
  error: unknown;
}

export function useResource<T>(
  load: (signal: AbortSignal) => Promise<T>,
  isEmpty: (data: T) => boolean,
  deps: readonly unknown[] = [],
): Resource<T> {
  const [state, setState] = useState<State<T>>({ status: 'loading', data: undefined, error: undefined });
  const [attempt, setAttempt] = useState(0);
  const emptyRef = useRef(isEmpty);
  emptyRef.current = isEmpty;

  useEffect(() => {
    const controller = new AbortController();
    setState((s) => ({ status: 'loading', data: s.data, error: undefined }));
    load(controller.signal).then(
      (data) => {
        if (!controller.signal.aborted) {
          setState({ status: emptyRef.current(data) ? 'empty' : 'ready', data, error: undefined });
        }
      },
      (error: unknown) => {
        if (!controller.signal.aborted) setState({ status: 'error', data: undefined, error });
      },
    );
    return () => controller.abort();
    // The caller's deps decide when to load again; `load` itself is a fresh closure each render.
  }, [attempt, ...deps]);

  const retry = useCallback(() => setAttempt((n) => n + 1), []);
  const update = useCallback(
    (data: T) => setState({ status: emptyRef.current(data) ? 'empty' : 'ready', data, error: undefined }),
    [],
  );
  return { ...state, retry, update };
}
