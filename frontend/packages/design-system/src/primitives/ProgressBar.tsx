export interface ProgressBarProps {
  /** Fraction done, 0 to 1; values outside are clamped, a missing figure counts as 0. */
  value: number;
  label: string;
  /** How the value reads aloud and beside the bar ("3 / 8 页"); the percentage otherwise. */
  valueText?: string;
}

export function ProgressBar({ value, label, valueText }: ProgressBarProps) {
  const fraction = Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 0;
  const percent = Math.round(fraction * 100);
  return (
    <div className="rp-progress">
      <div
        className="rp-progress-track"
        role="progressbar"
        aria-label={label}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent}
        aria-valuetext={valueText}
      >
        <div className="rp-progress-bar" style={{ width: `${percent}%` }} />
      </div>
      {valueText ? (
        <bdi className="rp-progress-value" aria-hidden="true">
          {valueText}
        </bdi>
      ) : null}
    </div>
  );
}
