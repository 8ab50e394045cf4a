import { createContext, memo, useContext, useMemo, useRef, useState, type ReactNode } from 'react';
import { Building2, CalendarDays, CheckCheck, List as ListIcon, Star, Sun, User, Users } from 'lucide-react';
import {
  LocalUserId,
  accessLevel,
  createList,
  reorderList,
  updateList,
  useStore,
  type AppState,
  type List,
  type ListMember,
} from '../store';
import type { SidebarProps } from '../frame/slots';
import { selectionKey, type Selection, type SmartView } from '../frame/selection';
import { openContextMenu } from './ContextMenu';
import { InlineEdit, NewItemInput } from './InlineEdit';
import { listMenuItems } from './menus';
import { SortableList, dragGrip } from './Sortable';
import { createOrg } from './services';
import { changedIds, openCounts, recordsOf, recount, sameCounts, smartViews, todayKey, type OpenCounts } from './views';

export const viewIcons: Record<SmartView, ReactNode> = {
  myday: <Sun size={18} />,
  important: <Star size={18} />,
  planned: <CalendarDays size={18} />,
  assigned: <User size={18} />,
  all: <CheckCheck size={18} />,
};

const collator = new Intl.Collator();

/** Live lists by position; ties keep the store's order. */
export function byPosition(lists: readonly List[]): List[] {
  return lists.filter((l) => !l.deleted_at).sort((a, b) => a.position - b.position);
}

interface CountsCache {
  tasks: AppState['tasks'];
  lists: AppState['lists'];
  userId: string;
  today: string;
  counts: OpenCounts;
}

// Counted again when the tasks, the lists, the user or the day change (Today
// and overdue tasks move at midnight): from the changed tasks alone, and not
// at all when they changed no counted field (a keystroke in a title). Equal
// counts keep the previous object, so that a change that moves no count does
// not draw the sidebar again.
function useOpenCounts(): OpenCounts {
  const cache = useRef<CountsCache | null>(null);
  return useStore(({ tasks, lists, userId }) => {
    const c = cache.current;
    const today = todayKey();
    if (c && c.tasks === tasks && c.lists === lists && c.userId === userId && c.today === today) return c.counts;
    // Only the tasks that changed are counted again, unless more than tasks did.
    const changed = c && c.lists === lists && c.userId === userId && c.today === today && changedIds(c.tasks, tasks);
    const fresh = changed
      ? recount(c.counts, c.tasks, tasks, changed, userId, lists, today)
      : openCounts(recordsOf(tasks), userId, lists, today);
    const counts = c && (fresh === c.counts || sameCounts(c.counts, fresh)) ? c.counts : fresh;
    cache.current = { tasks, lists, userId, today, counts };
    return counts;
  });
}

// The selected list's id (null for any other selection), read by the list
// entries: a switch to or from a list draws the list entries and not the
// groups around them (their drag and drop machinery above all), and a switch
// between smart views, whose entries are handed their state, draws neither.
const ActiveList = createContext<string | null>(null);

const smartSelections = Object.fromEntries(smartViews.map(({ view }) => [view, { kind: 'smart', view }])) as Record<
  SmartView,
  Selection
>;

interface NavItemProps {
  icon: ReactNode;
  label: string;
  count: number;
  /** What a click selects. */
  to: Selection;
  /** Whether `to` is the selection. */
  active: boolean;
  extraClass?: string;
  onSelect(sel: Selection): void;
}

const NavItem = memo(
  function NavItem({ icon, label, count, to, active, extraClass, onSelect }: NavItemProps) {
    const className = ['nav-item', active && 'active', extraClass].filter(Boolean).join(' ');
    return (
      <button
        type="button"
        className={className}
        aria-current={active ? 'page' : undefined}
        onClick={() => onSelect(to)}
      >
        <span className="icon" aria-hidden="true">
          {icon}
        </span>
        <span className="label">{label}</span>
        {count > 0 && (
          <span className="count" aria-label={`${count} open`}>
            {count}
          </span>
        )}
      </button>
    );
  },
  (a, b) =>
    a.icon === b.icon &&
    a.label === b.label &&
    a.count === b.count &&
    selectionKey(a.to) === selectionKey(b.to) &&
    a.active === b.active &&
    a.extraClass === b.extraClass &&
    a.onSelect === b.onSelect,
);

/** A list's entry, active while its list is the selection. */
function ListNavItem(props: Omit<NavItemProps, 'to' | 'active'> & { id: string }) {
  const { id, ...rest } = props;
  return <NavItem {...rest} to={{ kind: 'list', id }} active={useContext(ActiveList) === id} />;
}

const listIcon = <ListIcon size={18} />;
const sharedListIcon = <Users size={18} />;
const brandIcon = <CheckCheck size={16} strokeWidth={2.6} />;

interface ListGroupProps {
  lists: List[];
  members: readonly ListMember[];
  userId: string;
  renaming: string | null;
  setRenaming(id: string | null): void;
  counts: OpenCounts;
  onSelect(sel: Selection): void;
  onShare(listId: string): void;
}

const ListGroup = memo(function ListGroup({
  lists,
  members,
  userId,
  renaming,
  setRenaming,
  counts,
  onSelect,
  onShare,
}: ListGroupProps) {
  return (
    <SortableList items={lists} nameOf={(l) => l.name} onMove={reorderList}>
      {({ handlers, dragging, instructions }) => (
        // Only holds the group's rows together for the drag handlers; laid out as if absent.
        <div className="nav-group" {...handlers}>
          {lists.map((list) => {
            const shared = list.owner_id !== userId || members.some((m) => m.list_id === list.id);
            const startRename = () => setRenaming(list.id);
            return (
              <div
                key={list.id}
                data-sort-id={list.id}
                className={dragging === list.id ? 'nav-row dragging' : 'nav-row'}
                onDoubleClick={() => {
                  if (accessLevel(list.id) !== 'view') startRename();
                }}
                onContextMenu={(event) =>
                  openContextMenu(event, listMenuItems(list.id, { rename: startRename, share: () => onShare(list.id) }))
                }
              >
                {renaming === list.id ? (
                  <div className="nav-item active">
                    <span className="icon" aria-hidden="true">
                      {listIcon}
                    </span>
                    <InlineEdit
                      value={list.name}
                      onSave={(name) => updateList(list.id, { name })}
                      onDone={() => setRenaming(null)}
                    />
                  </div>
                ) : (
                  <>
                    {instructions && dragGrip(list.name, instructions, dragging === list.id)}
                    <ListNavItem
                      icon={shared ? sharedListIcon : listIcon}
                      label={list.name}
                      count={counts.lists[list.id] ?? 0}
                      id={list.id}
                      onSelect={onSelect}
                    />
                  </>
                )}
              </div>
            );
          })}
        </div>
      )}
    </SortableList>
  );
});

export function Sidebar({ sel, onSelect, onShare }: SidebarProps) {
  const lists = useStore((s) => s.lists);
  const userId = useStore((s) => s.userId);
  const members = useStore((s) => s.members);
  const orgs = useStore((s) => s.orgs);
  const [renaming, setRenaming] = useState<string | null>(null);
  const counts = useOpenCounts();

  // Kept while the lists and organisations are, so that a view switch leaves the groups alone.
  const groups = useMemo(() => {
    const allLists = Object.values(lists);
    return {
      personal: byPosition(allLists.filter((l) => !l.org_id || !orgs[l.org_id])),
      orgs: Object.values(orgs)
        .sort((a, b) => collator.compare(a.name, b.name))
        .map((org) => ({ org, lists: byPosition(allLists.filter((l) => l.org_id === org.id)) })),
    };
  }, [lists, orgs]);
  const group = (groupLists: List[]) => (
    <ListGroup
      lists={groupLists}
      members={members}
      userId={userId}
      renaming={renaming}
      setRenaming={setRenaming}
      counts={counts}
      onSelect={onSelect}
      onShare={onShare}
    />
  );

  return (
    <ActiveList.Provider value={sel.kind === 'list' ? sel.id : null}>
      <nav className="sidebar" aria-label="Lists">
        <div className="brand">
          <span className="logo" aria-hidden="true">
            {brandIcon}
          </span>
          Quillet
        </div>
        <div className="nav-section">
          {smartViews.map(({ view, label }) => (
            <NavItem
              key={view}
              icon={viewIcons[view]}
              label={label}
              count={counts.views[view]}
              to={smartSelections[view]}
              active={sel.kind === 'smart' && sel.view === view}
              extraClass={`smart-${view}`}
              onSelect={onSelect}
            />
          ))}
        </div>
        <div className="nav-scroll">
          <div className="nav-heading">My lists</div>
          {group(groups.personal)}
          <NewList onSelect={onSelect} />
          {groups.orgs.map(({ org, lists: orgLists }) => (
            <div key={org.id} className="org-group">
              <button
                type="button"
                className={
                  sel.kind === 'org' && sel.id === org.id ? 'nav-heading org-heading active' : 'nav-heading org-heading'
                }
                onClick={() => onSelect({ kind: 'org', id: org.id })}
              >
                <Building2 size={14} aria-hidden="true" /> {org.name}
              </button>
              {group(orgLists)}
              <NewList orgId={org.id} onSelect={onSelect} />
            </div>
          ))}
        </div>
        {userId !== LocalUserId && <SidebarFoot onSelect={onSelect} />}
      </nav>
    </ActiveList.Provider>
  );
}

/** The field that creates a list, in the organisation if one is given, and selects it. */
const NewList = memo(function NewList({ orgId, onSelect }: { orgId?: string; onSelect(sel: Selection): void }) {
  return (
    <NewItemInput placeholder="New list" onCreate={(name) => onSelect({ kind: 'list', id: createList(name, orgId) })} />
  );
});

/** Creating an organisation, offered while signed in. */
export const SidebarFoot = memo(function SidebarFoot({ onSelect }: { onSelect(sel: Selection): void }) {
  const [error, setError] = useState<string | null>(null);
  const create = (name: string) => {
    createOrg(name).then(
      (id) => {
        setError(null);
        onSelect({ kind: 'org', id });
      },
      (err: unknown) => setError(err instanceof Error && err.message ? err.message : String(err)),
    );
  };
  return (
    <div className="sidebar-foot">
      <NewItemInput placeholder="New organization" onCreate={create} />
      {error && (
        <p className="error small" role="alert">
          {error}
        </p>
      )}
    </div>
  );
});
