// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { getState, setState, useStore, type AppState, type Task } from './index';
import { freshStore } from './testing';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const task = (id: string, title: string, updated_at: string) => ({ id, title, updated_at }) as unknown as Task;

function renderCounting(selector: (s: AppState) => unknown) {
  const seen: unknown[] = [];
  function Probe() {
    seen.push(useStore(selector));
    return null;
  }
  const root = createRoot(document.createElement('div'));
  act(() => root.render(<Probe />));
  return { seen, unmount: () => act(() => root.unmount()) };
}

let cleanup: (() => void) | undefined;
afterEach(() => cleanup?.());

function withTasks(): void {
  freshStore();
  setState({
    tasks: { a: task('a', 'one', '2024-01-01T00:00:00.000Z'), b: task('b', 'two', '2024-01-01T00:00:00.000Z') },
  });
}

function changeB(): void {
  const t = getState().tasks;
  setState({ tasks: { ...t, b: { ...t.b, title: 'changed' } } });
}

function changeA(): void {
  const t = getState().tasks;
  setState({ tasks: { ...t, a: { ...t.a, title: 'changed' } } });
}

describe('useStore', () => {
  it.each([
    ['a record', (s: AppState) => s.tasks.a, 2],
    ['a title', (s: AppState) => s.tasks.a.title, 2],
    ['a count worked out from the state', (s: AppState) => Object.keys(s.tasks).length, 1],
  ])('with %s, draws again only when it changes', (_, selector, drawsAfterChangingA) => {
    withTasks();
    const probe = renderCounting(selector);
    cleanup = probe.unmount;
    act(changeB);
    act(() => setState({ syncing: true }));
    expect(probe.seen).toHaveLength(1);
    act(changeA);
    expect(probe.seen).toHaveLength(drawsAfterChangingA);
  });

  it('follows a change of the selected record', () => {
    withTasks();
    const probe = renderCounting((s) => s.tasks.a?.title);
    cleanup = probe.unmount;
    act(changeA);
    expect(probe.seen).toEqual(['one', 'changed']);
  });
});
