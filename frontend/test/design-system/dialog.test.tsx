import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useRef, useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Modal, Sheet } from '@quillora/design-system';

afterEach(cleanup);

function Harness({ onClose, sheet = false, withInitial = false }: { onClose?: () => void; sheet?: boolean; withInitial?: boolean }) {
  const [open, setOpen] = useState(false);
  const second = useRef<HTMLButtonElement>(null);
  const close = () => {
    onClose?.();
    setOpen(false);
  };
  const body = (
    <>
      <button type="button">first</button>
      <button type="button" ref={second}>
        second
      </button>
      <button type="button">last</button>
    </>
  );
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        opener
      </button>
      {sheet ? (
        <Sheet open={open} title="Sheet title" onClose={close} side="bottom">
          {body}
        </Sheet>
      ) : (
        <Modal open={open} title="Modal title" onClose={close} initialFocusRef={withInitial ? second : undefined}>
          {body}
        </Modal>
      )}
    </>
  );
}

describe.each([
  ['Modal', false],
  ['Sheet', true],
])('%s', (_name, sheet) => {
  it('is a labelled modal dialog that takes focus, keeps Tab inside, closes on Escape and gives focus back', () => {
    const onClose = vi.fn();
    render(<Harness onClose={onClose} sheet={sheet} />);
    const opener = screen.getByRole('button', { name: 'opener' });
    opener.focus();
    fireEvent.click(opener);

    const dialog = screen.getByRole('dialog');
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(screen.getByRole('dialog', { name: sheet ? 'Sheet title' : 'Modal title' })).toBe(dialog);
    const first = screen.getByRole('button', { name: 'first' });
    const last = screen.getByRole('button', { name: 'last' });
    expect(document.activeElement).toBe(first);

    last.focus();
    fireEvent.keyDown(last, { key: 'Tab' });
    expect(document.activeElement).toBe(first);
    fireEvent.keyDown(first, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(last);

    // Focus that leaves by other means is pulled back in.
    act(() => opener.focus());
    expect(dialog.contains(document.activeElement)).toBe(true);

    fireEvent.keyDown(document.activeElement ?? dialog, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });
});

describe('Modal', () => {
  it('focuses initialFocusRef when given; the scrim dismisses, a press inside does not', () => {
    const onClose = vi.fn();
    render(<Harness onClose={onClose} withInitial />);
    fireEvent.click(screen.getByRole('button', { name: 'opener' }));
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'second' }));

    fireEvent.mouseDown(screen.getByRole('dialog'));
    expect(onClose).not.toHaveBeenCalled();
    const scrim = screen.getByRole('dialog').parentElement;
    if (!scrim) throw new Error('no scrim');
    fireEvent.mouseDown(scrim);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('nested: only the innermost dialog traps focus and answers Escape', () => {
    function Nested() {
      const [outer, setOuter] = useState(true);
      const [inner, setInner] = useState(false);
      return (
        <Modal open={outer} title="Outer" onClose={() => setOuter(false)}>
          <button type="button" onClick={() => setInner(true)}>
            confirm
          </button>
          <Modal open={inner} title="Inner" onClose={() => setInner(false)}>
            <button type="button">inner ok</button>
          </Modal>
        </Modal>
      );
    }
    render(<Nested />);
    const confirm = screen.getByRole('button', { name: 'confirm' });
    expect(document.activeElement).toBe(confirm);
    fireEvent.click(confirm);
    const innerOk = screen.getByRole('button', { name: 'inner ok' });
    expect(document.activeElement).toBe(innerOk);

    fireEvent.keyDown(innerOk, { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: 'Inner' })).toBeNull();
    expect(screen.getByRole('dialog', { name: 'Outer' })).toBeTruthy();
    expect(document.activeElement).toBe(confirm);

    fireEvent.keyDown(confirm, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('with nothing focusable, holds focus on the dialog itself', () => {
    render(
      <Modal open title="Empty" onClose={() => {}}>
        <p>text only</p>
      </Modal>,
    );
    const dialog = screen.getByRole('dialog');
    expect(document.activeElement).toBe(dialog);
    fireEvent.keyDown(dialog, { key: 'Tab' });
    expect(document.activeElement).toBe(dialog);
  });

  it('names its close button only from the caller', () => {
    const onClose = vi.fn();
    const { rerender } = render(<Modal open title="T" onClose={onClose} />);
    expect(screen.queryAllByRole('button')).toHaveLength(0);
    rerender(<Modal open title="T" onClose={onClose} closeLabel="关闭" />);
    fireEvent.click(screen.getByRole('button', { name: '关闭' }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
