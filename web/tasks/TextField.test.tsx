// @vitest-environment jsdom
import { act, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { expect, it, vi } from 'vitest';
import { TextField } from './TextField';
import { typeInto } from '../test/typeInto';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

/** A text kept outside React, as the store keeps a title. */
function source(text: string) {
  const listeners = new Set<() => void>();
  return {
    read: () => text,
    follow: (listener: () => void) => (listeners.add(listener), () => void listeners.delete(listener)),
    set(next: string) {
      text = next;
      listeners.forEach((l) => l());
    },
    listeners,
  };
}

it('keeps what is typed without touching its text node or drawing itself, and takes a change from elsewhere', () => {
  const title = source('Milk');
  const keys = vi.fn();
  let draws = 0;
  let drawAgain = () => {};
  function Owner() {
    const [, setCount] = useState(0);
    drawAgain = () => setCount((n) => n + 1);
    draws++;
    // New handlers on every draw, as a screen gives them.
    return (
      <TextField
        read={() => title.read()}
        follow={title.follow}
        aria-label="Title"
        onText={(t) => title.set(t)}
        onKeyDown={(e) => keys(e.key)}
      />
    );
  }
  const host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  act(() => root.render(<Owner />));
  const area = host.querySelector('textarea')!;
  const writes: MutationRecord[] = [];
  const observer = new MutationObserver((records) => writes.push(...records));
  observer.observe(area, { childList: true, characterData: true, subtree: true });

  for (const typed of ['Milk ', 'Milk a', 'Milk and']) typeInto(area, typed);
  act(() => void area.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true })));
  act(() => drawAgain());
  writes.push(...observer.takeRecords());
  expect(area.value).toBe('Milk and');
  expect(title.read()).toBe('Milk and');
  expect(writes).toEqual([]);
  expect(keys).toHaveBeenCalledWith('a');
  expect(draws).toBe(2);

  act(() => title.set('Bread'));
  expect(area.value).toBe('Bread');
  act(() => root.unmount());
  expect(title.listeners.size).toBe(0);
  host.remove();
});

it('shows a change made between its first draw and its effects', () => {
  const notes = source('Old');
  const host = document.createElement('div');
  const root = createRoot(host);
  function Changing() {
    // Changed while the field draws, before it follows the text.
    if (notes.read() === 'Old') notes.set('New');
    return null;
  }
  act(() =>
    root.render(
      <>
        <TextField read={notes.read} follow={notes.follow} aria-label="Notes" onText={notes.set} />
        <Changing />
      </>,
    ),
  );
  expect(host.querySelector('textarea')!.value).toBe('New');
  act(() => root.unmount());
});

it.each([
  // [event, key, reaches the page above the field]
  ['keydown', 'a', false],
  ['keypress', 'a', false],
  ['keyup', 'a', false],
  ['keydown', 'Escape', true],
  ['keyup', 'Escape', true],
])('ends %s of %s at the field unless the page above needs it (%s)', (type, key, passes) => {
  const keys = vi.fn();
  const host = document.createElement('div');
  document.body.append(host);
  const above = vi.fn();
  host.addEventListener(type, above);
  const root = createRoot(host);
  act(() =>
    root.render(
      <TextField read={() => ''} follow={() => () => {}} aria-label="Title" onText={() => {}} onKeyDown={keys} />,
    ),
  );
  const area = host.querySelector('textarea')!;
  area.dispatchEvent(new KeyboardEvent(type, { key, bubbles: true }));
  expect(above).toHaveBeenCalledTimes(passes ? 1 : 0);
  expect(keys).toHaveBeenCalledTimes(type === 'keydown' ? 1 : 0);
  // Keys elsewhere are not the field's.
  host.dispatchEvent(new KeyboardEvent(type, { key, bubbles: true }));
  expect(above).toHaveBeenCalledTimes(passes ? 2 : 1);
  expect(keys).toHaveBeenCalledTimes(type === 'keydown' ? 1 : 0);
  act(() => root.unmount());
  // Gone with the field: nothing is stopped after it.
  host.append(area);
  area.dispatchEvent(new KeyboardEvent(type, { key, bubbles: true }));
  expect(above).toHaveBeenCalledTimes(passes ? 3 : 2);
  host.remove();
});

it("ends the caret's moves told at the document while the field has the focus, and no others", () => {
  const host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  act(() => root.render(<TextField read={() => ''} follow={() => () => {}} aria-label="Notes" onText={() => {}} />));
  const above = vi.fn();
  document.addEventListener('selectionchange', above);
  for (const [focused, passes] of [
    [false, true],
    [true, false],
  ]) {
    if (focused) host.querySelector('textarea')!.focus();
    above.mockClear();
    document.dispatchEvent(new Event('selectionchange'));
    expect(above).toHaveBeenCalledTimes(passes ? 1 : 0);
  }
  document.removeEventListener('selectionchange', above);
  act(() => root.unmount());
  host.remove();
});
