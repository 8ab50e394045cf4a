import { memo, useState } from 'react';
import { toggleComplete, updateTask, type List, type RecordMap, type Task } from '../store';
import { Avatar } from '../frame/Avatar';
import { openContextMenu } from './ContextMenu';
import { iconBefore, rowIcon } from './RowIcon';
import { taskMenuItems } from './menus';
import { dragGrip } from './Sortable';
import { dueLabel, isOverdue } from './views';

export interface StepCount {
  done: number;
  total: number;
}

export interface TaskRowProps {
  /** The task's record as the store holds it; its block follows the store. */
  task: Task;
  selected: boolean;
  /** The lists, for the task's list name shown in smart views; null in a list. */
  names: RecordMap<List> | null;
  steps: StepCount | undefined;
  /** The current user, whose avatar reads "Me" when there is no profile. */
  userId: string;
  /** Today's day key: the row's labels depend on it. */
  today: string;
  onSelectTask(id: string): void;
  /** The sortable group's `instructions` when the row can be dragged; null when it cannot. */
  instructions: string | null;
  dragging: boolean;
  /**
   * Whether the row may be on screen as it appears, so that it opens with
   * its entry animation. Read when the row is mounted only.
   */
  pop: boolean;
}

// The buttons' icons are drawn on the buttons themselves: no element each.
const checkOff = `check ${iconBefore('check')}`;
const checkOn = `check on ${iconBefore('check')}`;
const starOff = `star ${iconBefore('star')}`;
const starOn = `star on ${iconBefore('star-filled')}`;

// A plain call, like the icons in it: one component less per row.
function taskMeta(task: Task, listName: string | null, steps: StepCount | undefined, today: string) {
  return (
    <div className="task-meta">
      {listName !== null && <span>{listName}</span>}
      {steps && steps.total > 0 && <span>{`${steps.done} of ${steps.total}`}</span>}
      {listName === null && task.my_day_on === today && <span className={iconBefore('sun')}> Today</span>}
      {task.due_at && (
        <span
          className={
            isOverdue(task.due_at) && !task.completed_at ? `overdue ${iconBefore('calendar')}` : iconBefore('calendar')
          }
        >{` ${dueLabel(task.due_at)}`}</span>
      )}
      {task.remind_at && rowIcon('bell', 'Reminder')}
      {task.recurrence && rowIcon('repeat', 'Repeats')}
      {task.notes && rowIcon('note', 'Notes')}
    </div>
  );
}

// `pop` counts at mount only: a change of it alone draws nothing again.
export function sameRow(a: TaskRowProps, b: TaskRowProps): boolean {
  return (
    a.task === b.task &&
    a.selected === b.selected &&
    a.names === b.names &&
    a.steps === b.steps &&
    a.userId === b.userId &&
    a.today === b.today &&
    a.onSelectTask === b.onSelectTask &&
    a.instructions === b.instructions &&
    a.dragging === b.dragging
  );
}

/** One task in the pane; its `data-sort-id` places it in a sortable group. */
export function TaskRowView({
  task,
  selected,
  names,
  steps,
  userId,
  today,
  onSelectTask,
  instructions,
  dragging,
  pop,
}: TaskRowProps) {
  const [animated] = useState(pop);
  const done = task.completed_at !== null;
  const listName = names ? (names[task.list_id]?.name ?? '') : null;
  return (
    <li
      data-sort-id={task.id}
      className={['task', !animated && 'still', selected && 'selected', done && 'done', dragging && 'dragging']
        .filter(Boolean)
        .join(' ')}
      onClick={() => onSelectTask(task.id)}
      onContextMenu={(event) =>
        openContextMenu(
          event,
          taskMenuItems(task, () => onSelectTask(task.id)),
        )
      }
    >
      {instructions && !done && dragGrip(task.title, instructions, dragging)}
      <div className="task-row">
        <button
          type="button"
          className={done ? checkOn : checkOff}
          aria-label={done ? 'Mark as not done' : 'Complete'}
          onClick={(event) => {
            event.stopPropagation();
            toggleComplete(task);
          }}
        />
        <div className="task-body">
          <div className="task-title">{task.title}</div>
          {taskMeta(task, listName, steps, today)}
        </div>
        {task.assignee_id && (
          // Signed out there is no profile to name the user by.
          <Avatar userId={task.assignee_id} name={task.assignee_id === userId ? 'Me' : undefined} size={24} />
        )}
        <button
          type="button"
          className={task.important ? starOn : starOff}
          aria-label="Star"
          aria-pressed={task.important}
          onClick={(event) => {
            event.stopPropagation();
            updateTask(task.id, { important: !task.important });
          }}
        />
      </div>
    </li>
  );
}

/** The row, drawn again only when `sameRow` finds a change. */
export const TaskRow = memo(TaskRowView, sameRow);
