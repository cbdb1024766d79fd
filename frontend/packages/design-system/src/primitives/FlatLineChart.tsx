export interface ChartPoint {
  label: string;
  value: number;
}

export interface FlatLineChartProps {
  points: ChartPoint[];
  /** Name of the chart; also the caption of the table that screen readers get in its place. */
  label: string;
  valueFormat?: (value: number) => string;
  /** Top of the scale; the largest value (or 1) otherwise. */
  max?: number;
}

const WIDTH = 320;
const HEIGHT = 120;
const PAD = 8;

// A flat line chart drawn as SVG. The drawing is hidden from assistive technology, which reads the
// same figures as a table instead.
export function FlatLineChart({ points, label, valueFormat = String, max }: FlatLineChartProps) {
  const finite = points.map((p) => (Number.isFinite(p.value) ? p.value : 0));
  const top = max !== undefined && max > 0 ? max : Math.max(1, ...finite);
  const step = points.length > 1 ? (WIDTH - 2 * PAD) / (points.length - 1) : 0;
  const coords = finite.map((v, i) => {
    const x = points.length > 1 ? PAD + i * step : WIDTH / 2;
    const y = HEIGHT - PAD - (Math.min(Math.max(v, 0), top) / top) * (HEIGHT - 2 * PAD);
    return [Math.round(x * 10) / 10, Math.round(y * 10) / 10] as const;
  });
  const line = coords.map(([x, y]) => `${x},${y}`).join(' ');
  const area =
    coords.length > 1
      ? `M${coords[0][0]},${HEIGHT - PAD} L${line.replace(/ /g, ' L')} L${coords[coords.length - 1][0]},${HEIGHT - PAD}Z`
      : '';
  const first = points[0];
  const last = points.length > 1 ? points[points.length - 1] : undefined;
  return (
    <figure className="rp-line-chart">
      <svg className="rp-line-chart-svg" viewBox={`0 0 ${WIDTH} ${HEIGHT}`} aria-hidden="true" focusable="false">
        <line className="rp-line-chart-grid" x1={PAD} x2={WIDTH - PAD} y1={HEIGHT - PAD} y2={HEIGHT - PAD} />
        <line className="rp-line-chart-grid" x1={PAD} x2={WIDTH - PAD} y1={HEIGHT / 2} y2={HEIGHT / 2} />
        {area ? <path className="rp-line-chart-area" d={area} /> : null}
        {coords.length > 1 ? <polyline className="rp-line-chart-line" points={line} /> : null}
        {coords.map(([x, y], i) => (
          <circle key={i} className="rp-line-chart-dot" cx={x} cy={y} r={2.5} />
        ))}
      </svg>
      {first ? (
        <div className="rp-line-chart-axis" aria-hidden="true">
          <bdi>{first.label}</bdi>
          {last ? <bdi>{last.label}</bdi> : null}
        </div>
      ) : null}
      <table className="rp-sr-only">
        <caption>{label}</caption>
        <tbody>
          {points.map((p, i) => (
            <tr key={i}>
              <th scope="row">{p.label}</th>
              <td>{valueFormat(p.value)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </figure>
  );
}
