// Test records: every field present, overridable.
import type { List, Subtask, Task } from '../store';
import { USER } from '../store/testing';

export const AT = '2025-03-12T08:00:00.000Z';

export const listRecord = (id: string, position = 1, extra: Partial<List> = {}): List => ({
  id,
  owner_id: USER,
  org_id: null,
  name: id,
  color: null,
  icon: null,
  position,
  updated_at: AT,
  deleted_at: null,
  ...extra,
});

export const taskRecord = (id: string, extra: Partial<Task> = {}): Task => ({
  id,
  list_id: 'home',
  title: id,
  notes: null,
  completed_at: null,
  important: false,
  due_at: null,
  remind_at: null,
  recurrence: null,
  my_day_on: null,
  assignee_id: null,
  created_by: USER,
  position: 0,
  updated_at: AT,
  deleted_at: null,
  ...extra,
});

export const stepRecord = (id: string, task_id: string, position: number, extra: Partial<Subtask> = {}): Subtask => ({
  id,
  task_id,
  title: id,
  completed_at: null,
  position,
  updated_at: AT,
  deleted_at: null,
  ...extra,
});
