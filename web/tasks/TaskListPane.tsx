import './tasks.css';
import { useMemo, useRef, useState, type FormEvent } from 'react';
import { Check, ChevronRight, Ellipsis, Pencil, Plus, Share2, Trash2 } from 'lucide-react';
import {
  accessLevel,
  createTask,
  deleteList,
  reorderTask,
  updateList,
  useStore,
  type AppState,
  type Subtask,
  type Task,
} from '../store';
import type { TaskListPaneProps } from '../frame/slots';
import type { Selection } from '../frame/selection';
import { Avatar } from './Avatar';
import { InlineEdit } from './InlineEdit';
import { confirmDeleteList } from './menus';
import { Popover } from './pickers/Popover';
import { SortableList } from './Sortable';
import { TaskRow, type StepCount } from './TaskRow';
import { filterView, recordsOf, todayKey, viewTitle } from './views';

export const ShowDonePrefix = 'quillet.showDone.';

/** The list new tasks of a smart view go to: the first live one in the store's order, not by position. */
export function addTarget(sel: Selection, lists: AppState['lists']): string | null {
  if (sel.kind === 'list') return sel.id;
  for (const list of Object.values(lists)) if (!list.deleted_at) return list.id;
  return null;
}

/** The field a smart view gives every task added in it. */
export function viewPreset(sel: Selection, userId: string): Partial<Task> {
  if (sel.kind !== 'smart') return {};
  switch (sel.view) {
    case 'myday':
      return { my_day_on: todayKey() };
    case 'important':
      return { important: true };
    case 'planned':
      // The moment of adding; only the pickers and the task menu store noon.
      return { due_at: new Date().toISOString() };
    case 'assigned':
      return { assignee_id: userId };
    default:
      return {};
  }
}

function countSteps(subtasks: AppState['subtasks']): Map<string, StepCount> {
  const counts = new Map<string, StepCount>();
  for (const s of recordsOf(subtasks) as Subtask[]) {
    if (s.deleted_at) continue;
    const c = counts.get(s.task_id) ?? { done: 0, total: 0 };
    counts.set(s.task_id, { done: c.done + (s.completed_at ? 1 : 0), total: c.total + 1 });
  }
  return counts;
}

function readShowDone(key: string): boolean {
  try {
    return localStorage.getItem(key) === '1';
  } catch {
    return false;
  }
}

function writeShowDone(key: string, open: boolean): void {
  try {
    localStorage.setItem(key, open ? '1' : '0');
  } catch {
    // Storage refused: the choice still holds while the pane is mounted.
  }
}

// Less than the height of any row and the gap after it, so that a row at this
// pitch times its index or further down is surely below the pane's bottom.
const MinRowPitch = 40;

const subtitleFormat = new Intl.DateTimeFormat(undefined, { weekday: 'long', month: 'long', day: 'numeric' });

export function TaskListPane({ sel, selectedTask, onSelectTask, onShare }: TaskListPaneProps) {
  const tasks = useStore((s) => s.tasks);
  const lists = useStore((s) => s.lists);
  const subtasks = useStore((s) => s.subtasks);
  const userId = useStore((s) => s.userId);
  const members = useStore((s) => s.members);
  // Read so the access level follows organisation role changes.
  useStore((s) => s.orgMembers);

  const [text, setText] = useState('');
  const [renaming, setRenaming] = useState(false);
  const [optionsOpen, setOptionsOpen] = useState(false);
  const [showDone, setShowDone] = useState<Record<string, boolean>>({});
  // Kept from the scroll events rather than read from the element, which
  // could force a layout in the middle of rendering.
  const scrolled = useRef(0);

  // The day too: Today and the due labels move at midnight, shown at the next render.
  const today = todayKey();
  const viewTasks = useMemo(
    () => filterView(recordsOf(tasks), sel, userId, lists, today),
    [tasks, sel, userId, lists, today],
  );
  // Split once per view change, not on every keystroke in the add field.
  const [open, done] = useMemo(
    () => [viewTasks.filter((t) => !t.completed_at), viewTasks.filter((t) => t.completed_at)],
    [viewTasks],
  );
  const steps = useMemo(() => countSteps(subtasks), [subtasks]);

  const smart = sel.kind === 'smart';
  const list = sel.kind === 'list' ? lists[sel.id] : undefined;
  // A deleted or vanished list takes no new tasks and offers no actions: a
  // task added there would show nowhere.
  const gone = sel.kind === 'list' && (!list || list.deleted_at !== null);
  const access = sel.kind === 'list' && !gone ? accessLevel(sel.id) : 'view';
  const target = gone ? null : addTarget(sel, lists);
  const doneKey = ShowDonePrefix + (sel.kind === 'smart' ? sel.view : sel.id);
  const storedDoneOpen = useMemo(() => readShowDone(doneKey), [doneKey]);
  const doneOpen = showDone[doneKey] ?? storedDoneOpen;
  const viewClass = smart ? `view-${sel.view}` : 'view-list';

  const add = (event: FormEvent) => {
    event.preventDefault();
    const title = text.trim();
    if (!title || !target) return;
    createTask(target, title, viewPreset(sel, userId));
    setText('');
  };

  const toggleDone = () => {
    writeShowDone(doneKey, !doneOpen);
    setShowDone({ ...showDone, [doneKey]: !doneOpen });
  };

  // Rows from this index on (counting the open ones before the completed
  // ones) start below the bottom of the window.
  const popLimit = Math.ceil((scrolled.current + window.innerHeight) / MinRowPitch);
  const rowsOf = (rows: Task[], first: number) =>
    rows.map((task, i) => (
      <TaskRow
        key={task.id}
        task={task}
        selected={task.id === selectedTask}
        listName={smart ? (lists[task.list_id]?.name ?? '') : null}
        steps={steps.get(task.id)}
        userId={userId}
        today={today}
        onSelectTask={onSelectTask}
        pop={first + i < popLimit}
      />
    ));

  const title = viewTitle(sel, lists);
  const people = list ? [list.owner_id, ...members.filter((m) => m.list_id === list.id).map((m) => m.user_id)] : [];

  return (
    <main
      className={`main ${viewClass}`}
      onScroll={(event) => {
        scrolled.current = event.currentTarget.scrollTop;
      }}
    >
      <header className="main-header">
        <div>
          {renaming && list ? (
            <InlineEdit
              className="title-edit"
              value={list.name}
              onSave={(name) => updateList(list.id, { name })}
              onDone={() => setRenaming(false)}
            />
          ) : access !== 'view' ? (
            <h1
              className="editable"
              title="Click to rename"
              tabIndex={0}
              onClick={() => setRenaming(true)}
              onKeyDown={(event) => {
                if (event.key === 'Enter') setRenaming(true);
              }}
            >
              {title}
            </h1>
          ) : (
            <h1>{title}</h1>
          )}
          {smart && sel.view === 'myday' && <p className="subtitle">{subtitleFormat.format(new Date())}</p>}
        </div>
        {list && !gone && (
          <div className="header-actions">
            <button type="button" className="ghost small share-btn" onClick={() => onShare(list.id)}>
              {people.length > 1 && (
                <span className="avatar-stack">
                  {people.slice(0, 3).map((id, i) => (
                    <Avatar key={`${id}-${i}`} userId={id} size={22} />
                  ))}
                </span>
              )}
              <Share2 size={16} aria-hidden="true" /> Share
            </button>
            {access !== 'view' && (
              <Popover
                align="right"
                open={optionsOpen}
                onOpenChange={setOptionsOpen}
                trigger={
                  <button
                    type="button"
                    className="icon-btn"
                    aria-label="List options"
                    aria-expanded={optionsOpen}
                    onClick={() => setOptionsOpen(!optionsOpen)}
                  >
                    <Ellipsis size={20} aria-hidden="true" />
                  </button>
                }
              >
                <div className="menu" role="menu">
                  <button
                    type="button"
                    role="menuitem"
                    className="menu-item"
                    onClick={() => {
                      setOptionsOpen(false);
                      setRenaming(true);
                    }}
                  >
                    <span className="menu-icon">
                      <Pencil size={16} aria-hidden="true" />
                    </span>
                    <span className="menu-label">Rename list</span>
                  </button>
                  {access === 'manage' && (
                    <button
                      type="button"
                      role="menuitem"
                      className="menu-item danger-text"
                      onClick={() => {
                        setOptionsOpen(false);
                        if (confirmDeleteList(list.name)) deleteList(list.id);
                      }}
                    >
                      <span className="menu-icon">
                        <Trash2 size={16} aria-hidden="true" />
                      </span>
                      <span className="menu-label">Delete list</span>
                    </button>
                  )}
                </div>
              </Popover>
            )}
          </div>
        )}
      </header>

      {target ? (
        <form className="add-task" onSubmit={add}>
          <Plus size={20} aria-hidden="true" />
          <input
            value={text}
            placeholder="Add a task"
            aria-label="Add a task"
            onChange={(event) => setText(event.target.value)}
          />
          {text && (
            <button type="submit" className="primary small">
              Add
            </button>
          )}
        </form>
      ) : (
        <p className="empty">
          {gone ? 'This list has been deleted.' : 'Create a list in the sidebar to start adding tasks.'}
        </p>
      )}

      <SortableList
        items={open}
        nameOf={(t) => t.title}
        disabled={smart && sel.view === 'planned'}
        onMove={reorderTask}
      >
        <ul className="tasks" aria-label="Tasks">
          {rowsOf(open, 0)}
        </ul>
      </SortableList>

      {open.length === 0 && done.length === 0 && target && (
        <div className="empty-state">
          <Check size={40} aria-hidden="true" />
          Nothing here yet. Add your first task above.
        </div>
      )}

      {done.length > 0 && (
        <>
          <button type="button" className="completed-toggle" aria-expanded={doneOpen} onClick={toggleDone}>
            <ChevronRight size={16} className={doneOpen ? 'rot' : undefined} aria-hidden="true" /> Completed{' '}
            <span className="count">{done.length}</span>
          </button>
          {doneOpen && (
            <ul className="tasks" aria-label="Completed tasks">
              {rowsOf(done, open.length)}
            </ul>
          )}
        </>
      )}
    </main>
  );
}
