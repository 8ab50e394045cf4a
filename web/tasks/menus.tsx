// The items of the task and list menus, built from the state at the moment
// the menu opens.
import {
  Calendar,
  CalendarX,
  Check,
  Copy,
  FolderInput,
  List as ListIcon,
  PanelRight,
  Pencil,
  Share2,
  Star,
  StarOff,
  Sun,
  SunDim,
  Trash2,
  Undo2,
} from 'lucide-react';
import { addDays, nextMonday, startOfDay } from 'date-fns';
import {
  accessLevel,
  createSubtask,
  createTask,
  deleteList,
  deleteTask,
  getState,
  toggleComplete,
  updateTask,
  type Task,
} from '../store';
import { separator, type ContextMenuItem } from './ContextMenu';
import { noonOf } from './pickers/noon';
import { todayKey } from './views';

/** Confirm texts name the record between typographic quotation marks. */
export function confirmDeleteTask(title: string): boolean {
  return window.confirm(`Delete \u201c${title}\u201d?`);
}

/** A list the store no longer holds is named "this list". */
export function confirmDeleteList(name: string | undefined): boolean {
  return window.confirm(`Delete \u201c${name ?? 'this list'}\u201d and all its tasks?`);
}

/** A copy placed first in the same list, open, with open copies of the live steps in order. */
export function duplicateTask(task: Task): string {
  const { id: _id, created_by: _by, updated_at: _at, position: _pos, completed_at: _done, title, ...fields } = task;
  const copy = createTask(task.list_id, `${title} (copy)`, fields);
  const steps = Object.values(getState().subtasks)
    .filter((s) => s.task_id === task.id && !s.deleted_at)
    .sort((a, b) => a.position - b.position);
  for (const step of steps) createSubtask(copy, step.title);
  return copy;
}

/** Lists a task can move to: the other live lists the user may edit, by position. */
export function moveTargets(task: Task) {
  return Object.values(getState().lists)
    .filter((l) => !l.deleted_at && l.id !== task.list_id && accessLevel(l.id) !== 'view')
    .sort((a, b) => a.position - b.position);
}

const icon = (Icon: typeof Check) => <Icon size={16} aria-hidden="true" />;

export function taskMenuItems(task: Task, openDetails: () => void): ContextMenuItem[] {
  const locked = accessLevel(task.list_id) === 'view';
  const today = startOfDay(new Date());
  const inToday = task.my_day_on === todayKey();
  const targets = moveTargets(task);
  const setDue = (due: string | null) => () => updateTask(task.id, { due_at: due });

  const items: ContextMenuItem[] = [
    { label: 'Open details', icon: icon(PanelRight), onClick: openDetails },
    separator,
    task.completed_at
      ? { label: 'Mark as not done', icon: icon(Undo2), onClick: () => toggleComplete(task) }
      : { label: 'Mark as done', icon: icon(Check), onClick: () => toggleComplete(task) },
    inToday
      ? { label: 'Remove from Today', icon: icon(SunDim), onClick: () => updateTask(task.id, { my_day_on: null }) }
      : { label: 'Add to Today', icon: icon(Sun), onClick: () => updateTask(task.id, { my_day_on: todayKey() }) },
    task.important
      ? { label: 'Remove star', icon: icon(StarOff), onClick: () => updateTask(task.id, { important: false }) }
      : { label: 'Star', icon: icon(Star), onClick: () => updateTask(task.id, { important: true }) },
    separator,
    { label: 'Due today', icon: icon(Calendar), onClick: setDue(noonOf(today)) },
    { label: 'Due tomorrow', icon: icon(Calendar), onClick: setDue(noonOf(addDays(today, 1))) },
    { label: 'Due next week', icon: icon(Calendar), onClick: setDue(noonOf(nextMonday(today))) },
    ...(task.due_at ? [{ label: 'Remove due date', icon: icon(CalendarX), onClick: setDue(null) }] : []),
    separator,
    {
      label: 'Move to list',
      icon: icon(FolderInput),
      disabled: targets.length === 0,
      submenu: targets.map((list) => ({
        label: list.name,
        icon: icon(ListIcon),
        // First in the target list.
        onClick: () => updateTask(task.id, { list_id: list.id, position: -Date.now() }),
      })),
    },
    { label: 'Duplicate', icon: icon(Copy), onClick: () => duplicateTask(task) },
    separator,
    {
      label: 'Delete task',
      icon: icon(Trash2),
      danger: true,
      onClick: () => {
        if (confirmDeleteTask(task.title)) deleteTask(task.id);
      },
    },
  ];
  if (!locked) return items;
  return items.map((item, i) => (i === 0 || item.separator ? item : { ...item, disabled: true }));
}

export function listMenuItems(listId: string, actions: { rename(): void; share(): void }): ContextMenuItem[] {
  const access = accessLevel(listId);
  const name = getState().lists[listId]?.name;
  return [
    { label: 'Rename list', icon: icon(Pencil), disabled: access === 'view', onClick: actions.rename },
    { label: 'Share list', icon: icon(Share2), onClick: actions.share },
    separator,
    {
      label: 'Delete list',
      icon: icon(Trash2),
      danger: true,
      disabled: access !== 'manage',
      onClick: () => {
        if (confirmDeleteList(name)) deleteList(listId);
      },
    },
  ];
}
