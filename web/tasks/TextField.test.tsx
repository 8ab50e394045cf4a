// @vitest-environment jsdom
import { act, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { expect, it, vi } from 'vitest';
import { TextField } from './TextField';
import { typeInto } from '../test/typeInto';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

it('keeps what is typed without touching its text node, and takes a change from elsewhere', () => {
  let setOutside: (text: string) => void = () => {};
  const keys = vi.fn();
  function Owner() {
    const [text, setText] = useState('Milk');
    setOutside = setText;
    // New handlers on every draw, as a screen gives them.
    return <TextField value={text} aria-label="Title" onText={(t) => setText(t)} onKeyDown={(e) => keys(e.key)} />;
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
  writes.push(...observer.takeRecords());
  expect(area.value).toBe('Milk and');
  expect(writes).toEqual([]);
  expect(keys).toHaveBeenCalledWith('a');

  act(() => setOutside('Bread'));
  expect(area.value).toBe('Bread');
  act(() => root.unmount());
  host.remove();
});
