// @vitest-environment jsdom
// How each kind of dialog can be closed: Escape, the close button, and a
// mouse press on the backdrop itself or inside the box.
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it, vi } from 'vitest';
import { Modal, type ModalProps } from './Modal';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function open(options: Partial<ModalProps>) {
  const onClose = vi.fn();
  const host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  act(() =>
    root.render(
      <Modal title="Probe" onClose={onClose} {...options}>
        <input aria-label="Name" />
      </Modal>,
    ),
  );
  const press = (el: Element, button = 0) =>
    act(() => void el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button })));
  const tries = {
    escape: () =>
      act(
        () =>
          void host
            .querySelector('input')!
            .dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })),
      ),
    'close button': () => act(() => (host.querySelector('.modal-close') as HTMLElement | null)?.click()),
    'backdrop press': () => press(host.querySelector('.modal-backdrop')!),
    'backdrop right press': () => press(host.querySelector('.modal-backdrop')!, 2),
    'press in the box': () => press(host.querySelector('input')!),
  };
  return { onClose, host, tries, close: () => act(() => root.unmount()) };
}

type Way = 'escape' | 'close button' | 'backdrop press' | 'backdrop right press' | 'press in the box';

describe('Modal', () => {
  it.each<[string, Partial<ModalProps>, Way[]]>([
    ['by default', {}, ['escape', 'close button']],
    ['with closeOnBackdropPress', { closeOnBackdropPress: true }, ['escape', 'close button', 'backdrop press']],
    ['when it cannot be dismissed', { dismissable: false, closeOnBackdropPress: true }, []],
  ])('%s closes only by its own ways', (_name, options, closing) => {
    const ways: Way[] = ['escape', 'close button', 'backdrop press', 'backdrop right press', 'press in the box'];
    for (const way of ways) {
      const dialog = open(options);
      dialog.tries[way]();
      expect([way, dialog.onClose.mock.calls.length]).toEqual([way, closing.includes(way) ? 1 : 0]);
      dialog.close();
    }
  });

  it('shows no close button when it cannot be dismissed, and focuses the first field', () => {
    const dialog = open({ dismissable: false });
    expect(dialog.host.querySelector('.modal-close')).toBeNull();
    expect(document.activeElement).toBe(dialog.host.querySelector('input'));
    dialog.close();
  });

  it('goes round with Tab over the stops that can take the focus, past a hidden file input', () => {
    const host = document.createElement('div');
    document.body.append(host);
    const root = createRoot(host);
    act(() =>
      root.render(
        <Modal title="Probe" onClose={() => undefined}>
          <input aria-label="Name" />
          <button type="button">Choose file</button>
          <input type="file" hidden aria-label="File" />
          <button type="button" disabled>
            Busy
          </button>
        </Modal>,
      ),
    );
    const tab = (shiftKey = false) =>
      act(
        () =>
          void document.activeElement!.dispatchEvent(
            new KeyboardEvent('keydown', { key: 'Tab', shiftKey, bubbles: true, cancelable: true }),
          ),
      );
    const at = () => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent;
    const seen = [at()];
    for (let i = 0; i < 3; i++) {
      tab();
      seen.push(at());
    }
    tab(true);
    seen.push(at());
    expect(seen).toEqual(['Name', 'Choose file', 'Close', 'Name', 'Close']);
    act(() => root.unmount());
  });
});
