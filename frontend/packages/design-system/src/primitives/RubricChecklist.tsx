export interface RubricItem {
  id: string;
  label: string;
  points: number;
  checked?: boolean;
}

export interface RubricChecklistProps {
  items: RubricItem[];
  /** Without a handler the list is read-only. */
  onToggle?: (id: string) => void;
  label: string;
  /** How points read ("3 分"); the bare number otherwise. */
  pointsFormat?: (points: number) => string;
}

export function RubricChecklist({ items, onToggle, label, pointsFormat = String }: RubricChecklistProps) {
  return (
    <fieldset className="rp-rubric">
      <legend className="rp-rubric-legend">{label}</legend>
      <ul>
        {items.map((item) => (
          <li key={item.id} className={item.checked ? 'rp-rubric-item rp-rubric-checked' : 'rp-rubric-item'}>
            <label className="rp-check-row">
              <input
                type="checkbox"
                checked={item.checked ?? false}
                disabled={!onToggle}
                onChange={() => onToggle?.(item.id)}
              />
              <span className="rp-rubric-label">{item.label}</span>
              <bdi className="rp-rubric-points">{pointsFormat(item.points)}</bdi>
            </label>
          </li>
        ))}
      </ul>
    </fieldset>
  );
}
