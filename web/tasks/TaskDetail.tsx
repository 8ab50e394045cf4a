// The side panel that edits every field of one task. Each edit is written at
// once; only the text of a new step is the panel's own.
import { memo, useId, useMemo, useRef, useState, type FormEvent } from 'react';
import { Bell, Calendar, Check, List as ListIcon, Plus, Repeat, Star, Sun, Trash2, User, X } from 'lucide-react';
import {
  createSubtask,
  deleteSubtask,
  deleteTask,
  getState,
  nowIso,
  toggleComplete,
  updateSubtask,
  updateTask,
  subscribeState,
  useStore,
  type AppState,
  type Task,
} from '../store';
import type { TaskDetailProps } from '../frame/slots';
import { Avatar } from '../frame/Avatar';
import { DueDatePicker, ReminderPicker, RepeatPicker, Select, type SelectOption } from './pickers';
import { enableNotifications } from './services';
import { TextField } from './TextField';
import { todayKey } from './views';

/** The list's owner, then its members in the rows' order, without blanks or repeats. */
export function assigneeCandidates(state: Pick<AppState, 'lists' | 'members'>, listId: string): string[] {
  const owner = state.lists[listId]?.owner_id;
  const ids = [owner ?? '', ...state.members.filter((m) => m.list_id === listId).map((m) => m.user_id)];
  return [...new Set(ids.filter(Boolean))];
}

export function candidateLabel(state: Pick<AppState, 'profiles' | 'userId'>, id: string): string {
  if (id === state.userId) return 'Me';
  const profile = state.profiles[id];
  if (!profile) return 'Unknown';
  return profile.display_name ?? (profile.email || 'Unknown');
}

const footFormat = new Intl.DateTimeFormat(undefined, { day: 'numeric', month: 'short' });

// The cards below are drawn again only when their own fields change, not on
// every keystroke in the title or the notes.
const Steps = memo(function Steps({ taskId }: { taskId: string }) {
  const subtasks = useStore((s) => s.subtasks);
  const [text, setText] = useState('');
  const steps = useMemo(
    () =>
      Object.values(subtasks)
        .filter((s) => s.task_id === taskId && !s.deleted_at)
        .sort((a, b) => a.position - b.position),
    [subtasks, taskId],
  );
  const add = (event: FormEvent) => {
    event.preventDefault();
    const title = text.trim();
    if (!title) return;
    createSubtask(taskId, title);
    setText('');
  };
  return (
    <div className="card steps">
      {steps.map((step) => (
        <div key={step.id} className={step.completed_at ? 'step done' : 'step'}>
          <button
            type="button"
            className="check small"
            aria-label="Complete step"
            aria-pressed={step.completed_at !== null}
            onClick={() => updateSubtask(step.id, { completed_at: step.completed_at ? null : nowIso() })}
          >
            <Check size={11} strokeWidth={3} aria-hidden="true" />
          </button>
          <input
            value={step.title}
            aria-label="Step"
            onChange={(event) => updateSubtask(step.id, { title: event.target.value })}
          />
          <button
            type="button"
            className="icon-btn tiny"
            aria-label="Delete step"
            onClick={() => deleteSubtask(step.id)}
          >
            <X size={14} aria-hidden="true" />
          </button>
        </div>
      ))}
      <form className="step add" onSubmit={add}>
        <Plus size={16} aria-hidden="true" />
        <input
          value={text}
          placeholder={steps.length === 0 ? 'Add step' : 'Next step'}
          aria-label="Add step"
          onChange={(event) => setText(event.target.value)}
        />
      </form>
    </div>
  );
});

interface DatesCardProps {
  id: string;
  remindAt: string | null;
  dueAt: string | null;
  recurrence: string | null;
}

const DatesCard = memo(function DatesCard({ id, remindAt, dueAt, recurrence }: DatesCardProps) {
  const set = (patch: Partial<Task>) => updateTask(id, patch);
  return (
    <div className="card">
      <ReminderPicker
        value={remindAt}
        icon={<Bell size={18} aria-hidden="true" />}
        onChange={(value) => {
          if (value !== null) enableNotifications();
          set({ remind_at: value });
        }}
      />
      <DueDatePicker
        value={dueAt}
        icon={<Calendar size={18} aria-hidden="true" />}
        onChange={(value) => set({ due_at: value })}
      />
      <div className="field-row">
        <Repeat size={18} aria-hidden="true" />
        <RepeatPicker value={recurrence} onChange={(value) => set({ recurrence: value })} />
      </div>
    </div>
  );
});

const PeopleCard = memo(function PeopleCard({
  id,
  assigneeId,
  listId,
}: {
  id: string;
  assigneeId: string | null;
  listId: string;
}) {
  const lists = useStore((s) => s.lists);
  const members = useStore((s) => s.members);
  const profiles = useStore((s) => s.profiles);
  const userId = useStore((s) => s.userId);
  const set = (patch: Partial<Task>) => updateTask(id, patch);
  const candidates = assigneeCandidates({ lists, members }, listId);
  const assigneeOptions: SelectOption[] = [
    { value: '', label: 'Nobody' },
    ...candidates.map((c) => ({
      value: c,
      label: candidateLabel({ profiles, userId }, c),
      icon: <Avatar userId={c} name={c === userId ? 'Me' : undefined} size={20} />,
    })),
  ];
  const listOptions: SelectOption[] = Object.values(lists)
    .filter((l) => !l.deleted_at)
    .map((l) => ({ value: l.id, label: l.name }));
  return (
    <div className="card">
      <div className="field-row">
        <User size={18} aria-hidden="true" />
        <Select
          label="Assignee"
          placeholder="Assign to"
          value={assigneeId ?? ''}
          options={assigneeOptions}
          disabled={candidates.length < 2 && !assigneeId}
          onChange={(value) => set({ assignee_id: value || null })}
        />
      </div>
      <div className="field-row">
        <ListIcon size={18} aria-hidden="true" />
        {/* Only the list changes: the task keeps its position. */}
        <Select label="List" value={listId} options={listOptions} onChange={(value) => set({ list_id: value })} />
      </div>
    </div>
  );
});

// A title is one line: Enter ends the edit, as in the other title fields.
function endTitleOnEnter(event: KeyboardEvent) {
  if (event.key !== 'Enter' || event.isComposing) return;
  event.preventDefault();
  (event.target as HTMLElement).blur();
}

/** The title field, following the task's title itself, so that a keystroke draws no component. */
function TitleField({ id, form }: { id: string; form: string }) {
  return (
    <TextField
      className="detail-title"
      form={form}
      rows={1}
      read={() => getState().tasks[id]?.title ?? ''}
      follow={subscribeState}
      aria-label="Title"
      onText={(text) => updateTask(id, { title: text })}
      onKeyDown={endTitleOnEnter}
    />
  );
}

/** The notes field, following the task's notes itself. */
function NotesField({ id, form }: { id: string; form: string }) {
  return (
    <TextField
      className="card notes"
      form={form}
      placeholder="Add a note"
      aria-label="Notes"
      read={() => getState().tasks[id]?.notes ?? ''}
      follow={subscribeState}
      onText={(text) => updateTask(id, { notes: text || null })}
    />
  );
}

const footLabel = (updatedAt: string) => {
  const changed = new Date(updatedAt);
  return Number.isNaN(changed.getTime()) ? '' : footFormat.format(changed);
};

/** Whether `b` is `a` with only its title, notes or change time replaced, the change shown on the same day. */
function onlyTextChanged(a: Task, b: Task): boolean {
  for (const key of Object.keys(b) as (keyof Task)[]) {
    if (key === 'title' || key === 'notes' || key === 'updated_at') continue;
    if (a[key] !== b[key]) return false;
  }
  return (
    Object.keys(a).length === Object.keys(b).length &&
    (a.updated_at === b.updated_at || sameDay(a.updated_at, b.updated_at))
  );
}

/** Whether the foot shows the same day for both times: the day in this time zone, as `footFormat` formats it. */
function sameDay(a: string, b: string): boolean {
  const [x, y] = [new Date(a), new Date(b)];
  if (Number.isNaN(x.getTime()) || Number.isNaN(y.getTime()))
    return Number.isNaN(x.getTime()) === Number.isNaN(y.getTime());
  return x.getDate() === y.getDate() && x.getMonth() === y.getMonth() && x.getFullYear() === y.getFullYear();
}

/**
 * The task as the panel draws it. A keystroke in the title or the notes
 * gives the record the panel drew last, so only the edited field (and the
 * task's row) draws again; the fields read their text, and the actions the
 * whole record by its id, from the store.
 */
function usePanelTask(id: string): Task | undefined {
  const drawn = useRef<Task | undefined>(undefined);
  return useStore((s) => {
    const task = s.tasks[id];
    const last = drawn.current;
    if (!task || !last || last.id !== task.id || !onlyTextChanged(last, task)) drawn.current = task;
    return drawn.current;
  });
}

export function TaskDetail({ id, onClose }: TaskDetailProps) {
  const task = usePanelTask(id);
  const formId = useId();

  if (!task || task.deleted_at) return null;
  const set = (patch: Partial<Task>) => updateTask(task.id, patch);
  const done = task.completed_at !== null;
  const inToday = task.my_day_on === todayKey();

  return (
    <aside className="detail" aria-label="Task details">
      <div className="detail-top">
        <button type="button" className="icon-btn" aria-label="Close" onClick={onClose}>
          <X size={18} aria-hidden="true" />
        </button>
      </div>

      <div className={done ? 'card detail-head done' : 'card detail-head'}>
        <button
          type="button"
          className="check"
          aria-label={done ? 'Mark as not done' : 'Mark as done'}
          title={done ? 'Mark as not done' : 'Mark as done'}
          onClick={() => toggleComplete(task)}
        >
          <Check size={14} strokeWidth={3} aria-hidden="true" />
        </button>
        <TitleField key={task.id} id={task.id} form={formId} />
        <button
          type="button"
          className={task.important ? 'star on' : 'star'}
          aria-label="Star"
          aria-pressed={task.important}
          onClick={() => set({ important: !task.important })}
        >
          <Star size={20} fill={task.important ? 'currentColor' : 'none'} aria-hidden="true" />
        </button>
      </div>

      <Steps taskId={task.id} />

      <div className="card">
        <button
          type="button"
          className={inToday ? 'field-btn single has-value' : 'field-btn single'}
          onClick={() => set({ my_day_on: inToday ? null : todayKey() })}
        >
          <Sun size={18} aria-hidden="true" />
          {inToday ? 'Added to Today' : 'Add to Today'}
        </button>
      </div>

      <DatesCard id={task.id} remindAt={task.remind_at} dueAt={task.due_at} recurrence={task.recurrence} />
      <PeopleCard id={task.id} assigneeId={task.assignee_id} listId={task.list_id} />

      <NotesField key={task.id} id={task.id} form={formId} />

      <div className="detail-foot">
        <span className="muted small">Created {footLabel(task.updated_at)}</span>
        <button
          type="button"
          className="icon-btn danger"
          aria-label="Delete task"
          onClick={() => {
            deleteTask(task.id);
            onClose();
          }}
        >
          <Trash2 size={18} aria-hidden="true" />
        </button>
      </div>
      {/* The text fields' own form, never submitted: after each keystroke the
          browser's form filling reads the edited field's form, which would
          otherwise be every button of the task list beside it. */}
      <form id={formId} hidden onSubmit={(event) => event.preventDefault()} />
    </aside>
  );
}
