// @vitest-environment jsdom
import { act, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { expect, it } from 'vitest';
import { TextField } from './TextField';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

it('keeps what is typed without rewriting its text node, and takes a change from elsewhere', () => {
  let setOutside: (text: string) => void = () => {};
  function Owner() {
    const [text, setText] = useState('Milk');
    setOutside = setText;
    return <TextField value={text} aria-label="Title" onChange={(event) => setText(event.target.value)} />;
  }
  const host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  act(() => root.render(<Owner />));
  const area = host.querySelector('textarea')!;
  const child = area.firstChild;

  const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!;
  act(() => {
    setValue.call(area, 'Milk and eggs');
    area.dispatchEvent(new Event('input', { bubbles: true }));
  });
  expect(area.value).toBe('Milk and eggs');
  // A controlled text area would have its default text rewritten on every key.
  expect([area.firstChild, area.defaultValue]).toEqual([child, 'Milk']);

  act(() => setOutside('Bread'));
  expect(area.value).toBe('Bread');
  act(() => root.unmount());
  host.remove();
});
