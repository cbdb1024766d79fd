import { useId } from 'react';

export interface ScoreBand {
  label: string;
  value: number;
}

export interface ScoreBarChartProps {
  bands: ScoreBand[];
  label: string;
  valueFormat?: (value: number) => string;
}

// Horizontal bars, one per band, each as long as its share of the largest band. Label and figure
// are text, so the chart reads as a list without a picture.
export function ScoreBarChart({ bands, label, valueFormat = String }: ScoreBarChartProps) {
  const captionId = useId();
  const values = bands.map((b) => (Number.isFinite(b.value) && b.value > 0 ? b.value : 0));
  const top = Math.max(0, ...values);
  return (
    <figure className="rp-bar-chart" aria-labelledby={captionId}>
      <figcaption className="rp-sr-only" id={captionId}>
        {label}
      </figcaption>
      <ul>
        {bands.map((band, i) => (
          <li key={i} className="rp-bar-chart-row">
            <bdi className="rp-bar-chart-label">{band.label}</bdi>
            <span className="rp-bar-chart-track" aria-hidden="true">
              <span className="rp-bar-chart-bar" style={{ width: `${top > 0 ? (values[i] / top) * 100 : 0}%` }} />
            </span>
            <bdi className="rp-bar-chart-value">{valueFormat(band.value)}</bdi>
          </li>
        ))}
      </ul>
    </figure>
  );
}
