import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { HairlineList, ProgressBar } from '@quillora/design-system';

afterEach(cleanup);

describe('ProgressBar', () => {
  it.each([
    [0.5, '50'],
    [0.333, '33'],
    [0, '0'],
    [1, '100'],
    [-0.2, '0'],
    [1.7, '100'],
    [Number.NaN, '0'],
    [Number.POSITIVE_INFINITY, '0'],
  ])('value %s reads as %s of 0..100', (value, now) => {
    render(<ProgressBar value={value} label="上传" />);
    const bar = screen.getByRole('progressbar', { name: '上传' });
    expect(bar.getAttribute('aria-valuemin')).toBe('0');
    expect(bar.getAttribute('aria-valuemax')).toBe('100');
    expect(bar.getAttribute('aria-valuenow')).toBe(now);
    expect(bar.hasAttribute('aria-valuetext')).toBe(false);
  });

  it('reads and shows the caller’s value text', () => {
    render(<ProgressBar value={0.375} label="上传" valueText="3 / 8 页" />);
    expect(screen.getByRole('progressbar').getAttribute('aria-valuetext')).toBe('3 / 8 页');
    expect(screen.getByText('3 / 8 页')).toBeTruthy();
  });
});

interface Row {
  id: string;
  name: string;
}
const rows: Row[] = [
  { id: 'a', name: 'Alpha' },
  { id: 'b', name: 'Beta' },
  { id: 'c', name: 'Gamma' },
];

function renderList(onSelect?: (row: Row) => void, selectedKey?: string) {
  return render(
    <HairlineList
      items={rows}
      getKey={(r) => r.id}
      renderItem={(r) => r.name}
      onSelect={onSelect}
      selectedKey={selectedKey}
      label="收件箱"
    />,
  );
}

describe('HairlineList', () => {
  it('is one Tab stop; arrows, Home and End move focus; Enter and Space select', () => {
    const onSelect = vi.fn();
    renderList(onSelect, 'b');
    const list = screen.getByRole('listbox', { name: '收件箱' });
    const options = screen.getAllByRole('option');
    expect(options.map((o) => o.tabIndex)).toEqual([-1, 0, -1]);
    expect(options.map((o) => o.getAttribute('aria-selected'))).toEqual(['false', 'true', 'false']);

    options[1].focus();
    fireEvent.keyDown(list, { key: 'ArrowDown' });
    expect(document.activeElement).toBe(options[2]);
    fireEvent.keyDown(list, { key: 'ArrowDown' });
    expect(document.activeElement).toBe(options[2]);
    fireEvent.keyDown(list, { key: 'Home' });
    expect(document.activeElement).toBe(options[0]);
    fireEvent.keyDown(list, { key: 'ArrowUp' });
    expect(document.activeElement).toBe(options[0]);
    expect(screen.getAllByRole('option').map((o) => o.tabIndex)).toEqual([0, -1, -1]);

    fireEvent.keyDown(list, { key: 'Enter' });
    expect(onSelect).toHaveBeenLastCalledWith(rows[0]);
    fireEvent.keyDown(list, { key: 'End' });
    expect(document.activeElement).toBe(options[2]);
    fireEvent.keyDown(list, { key: ' ' });
    expect(onSelect).toHaveBeenLastCalledWith(rows[2]);

    fireEvent.click(options[1]);
    expect(onSelect).toHaveBeenLastCalledWith(rows[1]);
    expect(onSelect).toHaveBeenCalledTimes(3);
  });

  it('without a handler is a plain labelled list', () => {
    renderList();
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(screen.getByRole('list', { name: '收件箱' })).toBeTruthy();
    expect(screen.getAllByRole('listitem')).toHaveLength(3);
  });
});
