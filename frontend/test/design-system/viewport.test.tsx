import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { useVisualViewport } from '@quillora/core';

afterEach(cleanup);

function Probe() {
  const { height, wide } = useVisualViewport();
  return <output>{`${height} ${wide ? 'wide' : 'narrow'}`}</output>;
}

function resizeTo(width: number, height: number) {
  Object.defineProperty(window, 'innerWidth', { configurable: true, value: width });
  Object.defineProperty(window, 'innerHeight', { configurable: true, value: height });
  act(() => {
    window.dispatchEvent(new Event('resize'));
  });
}

describe('useVisualViewport', () => {
  it('puts a hundredth of the visible height in --rp-vvh and switches the layout at 1024px', () => {
    resizeTo(1280, 800);
    render(<Probe />);
    expect(screen.getByRole('status').textContent).toBe('800 wide');
    expect(document.documentElement.style.getPropertyValue('--rp-vvh')).toBe('8px');

    resizeTo(1023, 500);
    expect(screen.getByRole('status').textContent).toBe('500 narrow');
    expect(document.documentElement.style.getPropertyValue('--rp-vvh')).toBe('5px');

    resizeTo(1024, 640);
    expect(screen.getByRole('status').textContent).toBe('640 wide');
    expect(document.documentElement.style.getPropertyValue('--rp-vvh')).toBe('6.4px');
  });
});
