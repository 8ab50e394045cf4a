import './tasks.css';
import { memo, useLayoutEffect, useMemo, useRef, useState, type FormEvent, type MouseEvent } from 'react';
import { Check, ChevronRight, Ellipsis, Pencil, Plus, Share2, Trash2 } from 'lucide-react';
import {
  accessLevel,
  createTask,
  deleteList,
  getState,
  reorderTask,
  toggleComplete,
  updateTask,
  updateList,
  useStore,
  type AppState,
  type Subtask,
  type Task,
} from '../store';
import type { TaskListPaneProps } from '../frame/slots';
import { selectionKey, type Selection } from '../frame/selection';
import { Avatar } from '../frame/Avatar';
import { InlineEdit } from './InlineEdit';
import { confirmDeleteList, taskMenuItems } from './menus';
import { Popover } from '../frame/Popover';
import { installRowIcons } from './RowIcon';
import { SortableList } from './Sortable';
import { RowPool, rowTarget, type RowInput, type StepCount } from './rowDom';
import { openContextMenu } from './ContextMenu';
import { useTaskChanges } from './useTaskChanges';
import { BlockCuts } from './blocks';
import { recordsOf, todayKey, viewTitle } from './views';
import { ViewRowsCache, type ViewRows } from './viewRows';

// Before the first row is drawn.
installRowIcons();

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

// Made once: an icon element drawn anew builds its drawing again on every
// render of the pane, a view switch's among them.
const addIcon = <Plus size={20} aria-hidden="true" />;
const emptyIcon = <Check size={40} aria-hidden="true" />;
const shareIcon = <Share2 size={16} aria-hidden="true" />;
const optionsIcon = <Ellipsis size={20} aria-hidden="true" />;
const doneIcons = {
  open: <ChevronRight size={16} className="rot" aria-hidden="true" />,
  closed: <ChevronRight size={16} aria-hidden="true" />,
};

const subtitleFormat = new Intl.DateTimeFormat(undefined, { weekday: 'long', month: 'long', day: 'numeric' });

/** The view's rows, taken again only when a change moved them (see viewRows.ts). */
function useViewRows(sel: Selection, userId: string, lists: AppState['lists'], today: string): ViewRows {
  const [views] = useState(() => new ViewRowsCache());
  return useStore(({ tasks }) => views.rows(tasks, sel, userId, lists, today));
}

interface TaskRowsProps {
  rows: readonly Task[];
  /** The index of the first row among all the pane's rows. */
  first: number;
  selectedTask: string | null;
  /** The lists, for the list name on each row of a smart view; null in a list. */
  names: AppState['lists'] | null;
  steps: Map<string, StepCount>;
  userId: string;
  /** The store's profiles, for the assignees' avatars; read once by the pane rather than by each block. */
  profiles: AppState['profiles'];
  today: string;
  onSelectTask(id: string): void;
  /** The pane's scroll offset, kept from its scroll events. */
  scrolled: { readonly current: number };
  /** The sortable group's, for the open tasks; the completed ones cannot be dragged. */
  instructions?: string | null;
  dragging?: string | null;
  /** The pane's rows, which its blocks draw into their lists. */
  pool: RowPool;
  /** The pane's blocks of each list of rows, and the key of this one's. */
  cuts: BlockCuts<Task>;
  list: string;
}

// Rows per block of the list (see blocks.ts), and the height a block of rows
// not yet drawn is taken to have: a row with its meta line and the gap after it.
// Each frame walks every row of the blocks near the screen, those below the
// window too (their layers, chunks and visibility checks): at 50 the first
// block ends about where the browser stops drawing, where 100 added some 50
// rows to every frame (a keystroke's, for one).
const BlockSize = 50;
const RowPitch = 72;

interface TaskBlockProps extends Omit<TaskRowsProps, 'first' | 'scrolled' | 'cuts' | 'list'> {
  /** How many of the block's first rows may be on screen as they appear. */
  popping: number;
}

// One block of rows (see blocks.ts), following its rows' records in the
// store. Its rows are built and patched outside React (rowDom.ts): a change
// to a record patches its row without drawing the block again. Their clicks
// and context menus are handled here for the whole block. Its list must stay
// empty in JSX: the rows in it are the pool's, not React's.
const TaskBlock = memo(function TaskBlock({
  rows,
  popping,
  selectedTask,
  names,
  steps,
  userId,
  profiles,
  today,
  onSelectTask,
  instructions = null,
  dragging = null,
  pool,
}: TaskBlockProps) {
  const list = useRef<HTMLUListElement>(null);
  // What a row is drawn from besides its record, as of this draw.
  const inputOf = (task: Task): RowInput => ({
    task,
    selected: task.id === selectedTask,
    names,
    steps: steps.get(task.id),
    userId,
    profiles,
    today,
    instructions,
    dragging: task.id === dragging,
  });
  useLayoutEffect(() => {
    const tasks = getState().tasks;
    const inputs: RowInput[] = [];
    for (const { id } of rows) {
      const task = tasks[id];
      if (task) inputs.push(inputOf(task));
    }
    pool.sync(list.current!, inputs, popping);
  });
  // A record gone from the store, or one that leaves the view or moves in
  // it, changes the pane's rows, and the pane draws the blocks concerned.
  useTaskChanges(rows, (ids) => {
    const tasks = getState().tasks;
    for (const id of ids) {
      const task = tasks[id];
      if (task) pool.redraw(inputOf(task));
    }
  });
  useLayoutEffect(() => () => pool.release(), [pool]);
  const onClick = (event: MouseEvent) => {
    const hit = rowTarget(event.target);
    const task = hit && getState().tasks[hit.id];
    if (!hit || !task) return;
    // As the row's buttons did: their clicks go no further than the row.
    if (hit.part !== 'row') event.stopPropagation();
    if (hit.part === 'check') toggleComplete(task);
    else if (hit.part === 'star') updateTask(task.id, { important: !task.important });
    else if (hit.part === 'row') onSelectTask(task.id);
  };
  const onContextMenu = (event: MouseEvent) => {
    const hit = rowTarget(event.target);
    const task = hit && getState().tasks[hit.id];
    if (task)
      openContextMenu(
        event,
        taskMenuItems(task, () => onSelectTask(task.id)),
      );
  };
  return (
    <li className="task-block" style={{ containIntrinsicBlockSize: `auto ${rows.length * RowPitch}px` }}>
      <ul ref={list} onClick={onClick} onContextMenu={onContextMenu} />
    </li>
  );
});

// Drawn again only when one of its props changes: typing in the add field or
// a change to a single row's record leaves the rows alone.
const TaskRows = memo(function TaskRows({ rows, first, scrolled, cuts, list, ...props }: TaskRowsProps) {
  const blocks = useMemo(() => cuts.cut(list, rows), [cuts, list, rows]);
  // Rows from this index on (counting the open ones before the completed
  // ones) start below the bottom of the window.
  const popLimit = Math.ceil((scrolled.current + window.innerHeight) / MinRowPitch);
  let index = first;
  return blocks.map((block) => {
    const popping = Math.max(0, popLimit - index);
    index += block.rows.length;
    return <TaskBlock key={block.key} {...props} rows={block.rows} popping={popping} />;
  });
});

/**
 * The open tasks, draggable unless `sortable` is false. Each view's rows are
 * in a list element of the view's own (`view`, its selection's key): a switch
 * takes the old view's rows out of the page in one removal and puts the new
 * ones in with one insertion. Blocks taken out and put in one by one beside
 * each other in the page made the browser restyle and rebuild its layout tree
 * around each, at more than the cost of the rows themselves. Rows the two
 * views share still move, from the old list once it is out of the page.
 */
const OpenTasks = memo(function OpenTasks({
  sortable,
  view,
  ...props
}: TaskRowsProps & { sortable: boolean; view: string }) {
  return (
    <SortableList items={props.rows} nameOf={titleOf} disabled={!sortable} onMove={moveTask}>
      {({ handlers, dragging, instructions }) => (
        <ul key={view} className="tasks" aria-label="Tasks" {...handlers}>
          <TaskRows {...props} dragging={dragging} instructions={instructions} />
        </ul>
      )}
    </SortableList>
  );
});

/** The store's current copy of a neighbour a drop reports. */
const current = (t: Task | undefined) => (t ? (getState().tasks[t.id] ?? t) : undefined);
const moveTask = (id: string, before: Task | undefined, after: Task | undefined) =>
  reorderTask(id, current(before), current(after));
const titleOf = (t: Task) => current(t)!.title;

export function TaskListPane({ sel, selectedTask, onSelectTask, onShare }: TaskListPaneProps) {
  const lists = useStore((s) => s.lists);
  const subtasks = useStore((s) => s.subtasks);
  const userId = useStore((s) => s.userId);
  // One subscription for every block: a view switch mounts and unmounts
  // blocks by the hundred, and the store's listeners are an array.
  const profiles = useStore((s) => s.profiles);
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
  const [pool] = useState(() => new RowPool());
  const [cuts] = useState(() => new BlockCuts<Task>(BlockSize));
  // Before this render's commit moves any row: a moved element loses the focus.
  pool.noteFocus();
  // After every block has placed its rows. The store's records are listed
  // once per map (recordsOf), not on every switch.
  useLayoutEffect(() => {
    const tasks = getState().tasks;
    pool.settle(tasks, () => recordsOf(tasks).length);
  });

  // The day too: Today and the due labels move at midnight, shown at the next render.
  const today = todayKey();
  const { open, done } = useViewRows(sel, userId, lists, today);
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
  // Each view's rows come in a list element of their own (see OpenTasks).
  const view = selectionKey(sel);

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

  const rowProps = {
    selectedTask,
    names: smart ? lists : null,
    steps,
    userId,
    profiles,
    today,
    onSelectTask,
    scrolled,
    pool,
    cuts,
  };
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
              {shareIcon} Share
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
                    {optionsIcon}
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
          {addIcon}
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

      <OpenTasks
        {...rowProps}
        view={view}
        list={`${view} open`}
        rows={open}
        first={0}
        sortable={!(smart && sel.view === 'planned')}
      />

      {open.length === 0 && done.length === 0 && target && (
        <div className="empty-state">
          {emptyIcon}
          Nothing here yet. Add your first task above.
        </div>
      )}

      {done.length > 0 && (
        <>
          <button type="button" className="completed-toggle" aria-expanded={doneOpen} onClick={toggleDone}>
            {doneOpen ? doneIcons.open : doneIcons.closed} Completed <span className="count">{done.length}</span>
          </button>
          {doneOpen && (
            <ul key={view} className="tasks" aria-label="Completed tasks">
              <TaskRows {...rowProps} list={`${view} done`} rows={done} first={open.length} />
            </ul>
          )}
        </>
      )}
    </main>
  );
}
