// The service's clock as seen from here: the median offset of the last five Date headers, so
// relative times ("3 分钟前") do not drift with a wrong desktop clock. One odd answer moves nothing.
const WINDOW = 5;
const samples: number[] = [];
const listeners = new Set<() => void>();

/** Records a Date header received at localMs (the local clock when the answer came). */
export function recordServerDate(dateHeader: string | undefined, localMs: number = Date.now()): void {
  if (!dateHeader) return;
  const serverMs = Date.parse(dateHeader);
  if (!Number.isFinite(serverMs)) return;
  samples.push(serverMs - localMs);
  if (samples.length > WINDOW) samples.shift();
  for (const listener of listeners) listener();
}

/** Server time minus local time in milliseconds; 0 until an answer has come. */
export function clockOffsetMs(): number {
  if (samples.length === 0) return 0;
  const sorted = [...samples].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 === 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

/** The service's present time, estimated. */
export function serverNow(): number {
  return Date.now() + clockOffsetMs();
}

export function subscribeClock(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function resetClockForTests(): void {
  samples.length = 0;
}
