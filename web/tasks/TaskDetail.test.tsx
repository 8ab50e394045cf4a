// @vitest-environment jsdom
// What a keystroke in the detail panel draws again: the edited field, not the
// rest of the panel, while every other change still shows in it.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { getState, updateTask } from '../store';
import { freshStore } from '../store/testing';
import { AT, listRecord, taskRecord } from '../test/records';
import { signedOutState } from '../test/storedState';
import { TaskDetail } from './TaskDetail';
import { typeInto } from '../test/typeInto';

// The panel draws its delete icon every time it draws.
let panelDraws = 0;
vi.mock('lucide-react', async (importOriginal) => {
  const original = await importOriginal<typeof import('lucide-react')>();
  const Trash2 = (props: Parameters<typeof original.Trash2>[0]) => {
    panelDraws++;
    return <original.Trash2 {...props} />;
  };
  return { ...original, Trash2 };
});

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLDivElement;

beforeEach(() => {
  // The changes happen on the day the task last changed, so the panel's foot keeps its text.
  vi.useFakeTimers({ now: new Date(AT).getTime() + 60_000, toFake: ['Date'] });
  freshStore(signedOutState([listRecord('home')], [taskRecord('t1', { title: 'Milk', notes: null })]));
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  act(() => root.render(<TaskDetail id="t1" onClose={() => {}} />));
  panelDraws = 0;
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  localStorage.clear();
  vi.useRealTimers();
});

const field = (label: string) => host.querySelector<HTMLTextAreaElement>(`textarea[aria-label="${label}"]`)!;

const type = typeInto;

it('stores keystrokes in the title and the notes without drawing the rest of the panel', () => {
  for (const text of ['Milk ', 'Milk a', 'Milk and']) type(field('Title'), text);
  for (const text of ['F', 'Fr', 'Fresh']) type(field('Notes'), text);
  expect(getState().tasks.t1).toMatchObject({ title: 'Milk and', notes: 'Fresh' });
  expect(panelDraws).toBe(0);
  type(field('Notes'), '');
  expect(getState().tasks.t1.notes).toBeNull();
});

it('shows text changed elsewhere in its fields, and every other change in the panel', () => {
  act(() => updateTask('t1', { title: 'Bread', notes: 'Rye' }));
  expect([field('Title').value, field('Notes').value]).toEqual(['Bread', 'Rye']);
  expect(panelDraws).toBe(0);
  act(() => updateTask('t1', { important: true }));
  expect(panelDraws).toBe(1);
  expect(host.querySelector('.detail-head .star')!.getAttribute('aria-pressed')).toBe('true');
  // A keystroke on a later day shows that day in the foot.
  const foot = host.querySelector('.detail-foot')!.textContent;
  vi.setSystemTime(new Date(AT).getTime() + 3 * 86_400_000);
  type(field('Title'), 'Bread roll');
  expect(panelDraws).toBe(2);
  expect(host.querySelector('.detail-foot')!.textContent).not.toBe(foot);
  act(() => updateTask('t1', { deleted_at: '2031-07-05T12:00:00.000Z' }));
  expect(host.querySelector('.detail')).toBeNull();
});

it('ends the title edit on Enter, but not while a character is being composed', () => {
  for (const [isComposing, ends] of [
    [false, true],
    [true, false],
  ]) {
    field('Title').focus();
    const enter = new KeyboardEvent('keydown', { key: 'Enter', isComposing, bubbles: true, cancelable: true });
    field('Title').dispatchEvent(enter);
    expect(enter.defaultPrevented).toBe(ends);
    expect(document.activeElement === field('Title')).toBe(!ends);
  }
});
