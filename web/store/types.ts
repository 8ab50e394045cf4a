// Record shapes and the application state. Field order is the order records
// are built in, stored, backed up and pushed. Type aliases rather than
// interfaces, so that a record also passes where a plain row object is expected.

/** The user id of the signed-out store, which never syncs. */
export const LocalUserId = '00000000-0000-0000-0000-000000000000';

/** Maps keep insertion order: a new id goes last, a replaced record keeps its place. */
export type RecordMap<T> = Readonly<Record<string, T>>;

export type List = {
  readonly id: string;
  readonly owner_id: string;
  readonly org_id: string | null;
  readonly name: string;
  readonly color: string | null;
  readonly icon: string | null;
  readonly position: number;
  readonly updated_at: string;
  readonly deleted_at: string | null;
};

export type Task = {
  readonly id: string;
  readonly list_id: string;
  readonly title: string;
  readonly notes: string | null;
  readonly completed_at: string | null;
  readonly important: boolean;
  readonly due_at: string | null;
  readonly remind_at: string | null;
  readonly recurrence: RecurrenceRule | null;
  readonly my_day_on: string | null;
  readonly assignee_id: string | null;
  readonly created_by: string;
  readonly position: number;
  readonly updated_at: string;
  readonly deleted_at: string | null;
};

export type Subtask = {
  readonly id: string;
  readonly task_id: string;
  readonly title: string;
  readonly completed_at: string | null;
  readonly position: number;
  readonly updated_at: string;
  readonly deleted_at: string | null;
};

export type RecordTable = 'lists' | 'tasks' | 'subtasks';

export type OutboxEntry = {
  readonly table: RecordTable;
  readonly id: string;
  /**
   * The fields changed on this device since the version last had from the
   * service, each with that version's value; absent: every field is sent.
   */
  readonly changed?: Readonly<Record<string, unknown>>;
  /** The untouched default list of a take-over, sent only once a pull shows the account needs it. */
  readonly held?: true;
};

export type ListMember = {
  readonly list_id: string;
  readonly user_id: string;
  readonly role: 'editor' | 'viewer';
};

export type OrgRole = 'owner' | 'admin' | 'member';

export type OrgMember = {
  readonly org_id: string;
  readonly user_id: string;
  readonly role: OrgRole;
};

export type Profile = {
  readonly id: string;
  readonly email: string;
  readonly display_name: string | null;
  readonly avatar_color: string | null;
};

export type Organization = {
  readonly id: string;
  readonly name: string;
  readonly created_by: string;
};

/** KEY=VALUE pairs joined by ";" (FREQ, INTERVAL, BYDAY), e.g. "FREQ=WEEKLY;BYDAY=MO,FR". */
export type RecurrenceRule = string;

export type AppState = {
  readonly userId: string;
  readonly lists: RecordMap<List>;
  readonly tasks: RecordMap<Task>;
  readonly subtasks: RecordMap<Subtask>;
  readonly members: readonly ListMember[];
  readonly profiles: RecordMap<Profile>;
  readonly orgs: RecordMap<Organization>;
  readonly orgMembers: readonly OrgMember[];
  readonly outbox: readonly OutboxEntry[];
  readonly lastPull: string | null;
  /** Format marker; absent in a state that started from the default and was never reloaded. */
  readonly syncVersion?: number;
  /** Memory only: the last sync succeeded. */
  readonly online: boolean;
  /** Memory only: a sync is running. */
  readonly syncing: boolean;
};

export type StatePatch = Partial<AppState>;

/** A user's right on a list. */
export type AccessLevel = 'manage' | 'edit' | 'view';
