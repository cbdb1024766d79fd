import { useRef, useState, type KeyboardEvent, type ReactNode } from 'react';

export interface HairlineListProps<T> {
  items: T[];
  getKey: (item: T) => string;
  renderItem: (item: T) => ReactNode;
  /** With a handler the list is a single-select list box; without, a plain list. */
  onSelect?: (item: T) => void;
  selectedKey?: string;
  label: string;
}

// Rows split by hairlines. Selectable lists take one Tab stop; arrows, Home and End move between
// rows, Enter or Space selects.
export function HairlineList<T>({ items, getKey, renderItem, onSelect, selectedKey, label }: HairlineListProps<T>) {
  const [activeKey, setActiveKey] = useState<string | undefined>(undefined);
  const rowRefs = useRef(new Map<string, HTMLLIElement>());

  if (!onSelect) {
    return (
      <ul className="rp-hairline-list" aria-label={label}>
        {items.map((item) => (
          <li key={getKey(item)} className="rp-hairline-item">
            {renderItem(item)}
          </li>
        ))}
      </ul>
    );
  }

  const keys = items.map(getKey);
  const focusKey =
    activeKey !== undefined && keys.includes(activeKey)
      ? activeKey
      : selectedKey !== undefined && keys.includes(selectedKey)
        ? selectedKey
        : keys[0];

  const moveTo = (index: number) => {
    const key = keys[Math.max(0, Math.min(keys.length - 1, index))];
    if (key === undefined) return;
    setActiveKey(key);
    rowRefs.current.get(key)?.focus();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLUListElement>) => {
    const index = focusKey === undefined ? -1 : keys.indexOf(focusKey);
    switch (event.key) {
      case 'ArrowDown':
        moveTo(index + 1);
        break;
      case 'ArrowUp':
        moveTo(index - 1);
        break;
      case 'Home':
        moveTo(0);
        break;
      case 'End':
        moveTo(keys.length - 1);
        break;
      case 'Enter':
      case ' ': {
        const item = items[index];
        if (item === undefined) return;
        onSelect(item);
        break;
      }
      default:
        return;
    }
    event.preventDefault();
  };

  return (
    <ul className="rp-hairline-list" role="listbox" aria-label={label} onKeyDown={onKeyDown}>
      {items.map((item) => {
        const key = getKey(item);
        return (
          <li
            key={key}
            ref={(el) => {
              if (el) rowRefs.current.set(key, el);
              else rowRefs.current.delete(key);
            }}
            className="rp-hairline-item"
            role="option"
            aria-selected={key === selectedKey}
            tabIndex={key === focusKey ? 0 : -1}
            onFocus={() => setActiveKey(key)}
            onClick={() => onSelect(item)}
          >
            {renderItem(item)}
          </li>
        );
      })}
    </ul>
  );
}
