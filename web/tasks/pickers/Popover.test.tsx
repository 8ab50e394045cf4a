// @vitest-environment jsdom
import { act, useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Popover } from '../../frame/Popover';
import { Select } from './Select';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLElement;
let root: Root;
beforeEach(() => {
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const press = (el: Element) => act(() => void el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
const key = (k: string) =>
  act(() => void document.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true })));
const $ = (selector: string) => host.querySelector(selector);

function Nested({ log }: { log: (event: string) => void }) {
  const [outer, setOuter] = useState(true);
  const [inner, setInner] = useState(true);
  const change = (name: string, set: (open: boolean) => void) => (open: boolean) => {
    log(`${name}:${open}`);
    set(open);
  };
  return (
    <>
      <p id="outside">elsewhere</p>
      <Popover
        trigger={<button id="outer-trigger">outer</button>}
        open={outer}
        onOpenChange={change('outer', setOuter)}
        className="date-popover"
      >
        <Popover
          trigger={<button id="inner-trigger">inner</button>}
          open={inner}
          onOpenChange={change('inner', setInner)}
          align="right"
        >
          <p id="inner-content">inside</p>
        </Popover>
      </Popover>
    </>
  );
}

describe('Popover', () => {
  it('draws its panel with the alignment and extra class, and closes on a press outside its wrapper', () => {
    const log = vi.fn();
    act(() => root.render(<Nested log={log} />));
    expect($('.popover-wrap > .popover')?.className).toBe('popover left date-popover');
    expect($('.popover .popover')?.className).toBe('popover right');

    press($('#inner-content')!);
    expect(log).not.toHaveBeenCalled();
    // The outer trigger lies outside the inner wrapper only.
    press($('#outer-trigger')!);
    expect(log.mock.calls.flat()).toEqual(['inner:false']);

    press($('#outside')!);
    expect(log.mock.calls.flat()).toEqual(['inner:false', 'outer:false']);
    expect($('.popover')).toBeNull();
  });

  it('keeps the outer panel open for a press in the inner one, and closes both on Escape', () => {
    const log = vi.fn();
    act(() => root.render(<Nested log={log} />));
    press($('#inner-trigger')!);
    expect(log).not.toHaveBeenCalled();
    key('Enter');
    expect(log).not.toHaveBeenCalled();
    key('Escape');
    expect(log.mock.calls.flat().sort()).toEqual(['inner:false', 'outer:false']);
  });

  it('stops listening once closed', () => {
    const onOpenChange = vi.fn();
    act(() =>
      root.render(
        <Popover trigger={<button />} open onOpenChange={onOpenChange}>
          x
        </Popover>,
      ),
    );
    act(() =>
      root.render(
        <Popover trigger={<button />} open={false} onOpenChange={onOpenChange}>
          x
        </Popover>,
      ),
    );
    press(document.body);
    key('Escape');
    expect(onOpenChange).not.toHaveBeenCalled();
  });
});

describe('Select', () => {
  const options = [
    { value: '', label: 'Nobody' },
    { value: 'a', label: 'Ada', hint: 'owner' },
  ];

  it('shows the placeholder and marks no option for a value that none has', () => {
    act(() =>
      root.render(<Select value="gone" options={options} onChange={() => undefined} placeholder="Assign to" />),
    );
    expect($('.select-btn .placeholder')?.textContent).toBe('Assign to');
    act(() => ($('.select-btn') as HTMLButtonElement).click());
    expect([...host.querySelectorAll('.menu-item')].map((b) => [b.className, b.getAttribute('aria-checked')])).toEqual([
      ['menu-item', 'false'],
      ['menu-item', 'false'],
    ]);
  });

  it('reports a choice, also of the chosen option, and closes', () => {
    const onChange = vi.fn();
    act(() => root.render(<Select value="a" options={options} onChange={onChange} compact />));
    const button = $('.select-btn') as HTMLButtonElement;
    expect([button.className, button.type, button.textContent]).toEqual(['select-btn compact', 'button', 'Ada']);
    act(() => button.click());
    expect($('.menu-item.selected')?.textContent).toBe('Adaowner');
    act(() => ($('.menu-item.selected') as HTMLButtonElement).click());
    expect(onChange).toHaveBeenCalledWith('a');
    expect($('.menu')).toBeNull();
  });

  it('does not open while disabled', () => {
    act(() => root.render(<Select value="" options={options} onChange={() => undefined} disabled />));
    act(() => ($('.select-btn') as HTMLButtonElement).click());
    expect($('.menu')).toBeNull();
  });
});
