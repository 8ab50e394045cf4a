// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { noteChange, notedChanges } from './changes';
import { createTask, getState, setState, updateSubtask, updateTask } from './index';
import { freshStore } from './testing';
import { byId, stepRecord, taskRecord } from '../test/records';
import { signedOutStateText } from '../test/storedState';

describe('notedChanges', () => {
  const [m0, m1, m2, m3, other] = [{}, {}, {}, {}, {}];
  noteChange(m0, m1, ['a']);
  noteChange(m1, m2, ['b', 'a']);
  noteChange(m2, m3, ['c']);

  it.each([
    { between: 'a map and itself', before: m1, after: m1, ids: [] },
    { between: 'one change', before: m0, after: m1, ids: ['a'] },
    { between: 'several changes, each id once', before: m0, after: m3, ids: ['a', 'b', 'c'] },
    { between: 'a later map and an earlier one', before: m3, after: m0, ids: null },
    { between: 'maps no change links', before: m0, after: other, ids: null },
  ])('$between', ({ before, after, ids }) => {
    expect(notedChanges(before, after)).toEqual(ids);
  });
});

describe('the record operations note what they change', () => {
  const state = () => signedOutStateText([], [taskRecord('t1'), taskRecord('t2')], byId(stepRecord('s1')));

  it('notes the one record an update or a creation replaced', () => {
    freshStore(state());
    const tasks = getState().tasks;
    updateTask('t2', { title: 'typed' });
    const id = createTask('home', 'new');
    expect(notedChanges(tasks, getState().tasks)).toEqual(['t2', id]);
    const steps = getState().subtasks;
    updateSubtask('s1', { title: 'step' });
    expect(notedChanges(steps, getState().subtasks)).toEqual(['s1']);
  });

  it('notes nothing for maps another writer made, which are then compared', () => {
    freshStore(state());
    const tasks = getState().tasks;
    setState({ tasks: { ...tasks, t1: taskRecord('t1', { title: 'pulled' }) } });
    expect(notedChanges(tasks, getState().tasks)).toBeNull();
  });
});
