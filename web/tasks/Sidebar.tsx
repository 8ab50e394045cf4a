import { useRef, useState, type ReactNode } from 'react';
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
import type { Selection, SmartView } from '../frame/selection';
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
function useOpenCount() {
  const cache = useRef<CountsCache | null>(null);
  const counts = useStore(({ tasks, lists, userId }) => {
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
  return (sel: Selection) =>
    sel.kind === 'smart' ? counts.views[sel.view] : sel.kind === 'list' ? (counts.lists[sel.id] ?? 0) : 0;
}

interface NavItemProps {
  icon: ReactNode;
  label: string;
  count: number;
  active: boolean;
  extraClass?: string;
  onClick(): void;
}

function NavItem({ icon, label, count, active, extraClass, onClick }: NavItemProps) {
  const className = ['nav-item', active && 'active', extraClass].filter(Boolean).join(' ');
  return (
    <button type="button" className={className} aria-current={active ? 'page' : undefined} onClick={onClick}>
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
}

interface ListGroupProps {
  lists: List[];
  sel: Selection;
  members: readonly ListMember[];
  userId: string;
  renaming: string | null;
  setRenaming(id: string | null): void;
  count(sel: Selection): number;
  onSelect(sel: Selection): void;
  onShare(listId: string): void;
}

function ListGroup({ lists, sel, members, userId, renaming, setRenaming, count, onSelect, onShare }: ListGroupProps) {
  return (
    <SortableList items={lists} nameOf={(l) => l.name} onMove={reorderList}>
      {({ handlers, dragging, instructions }) => (
        // Only holds the group's rows together for the drag handlers; laid out as if absent.
        <div className="nav-group" {...handlers}>
          {lists.map((list) => {
            const shared = list.owner_id !== userId || members.some((m) => m.list_id === list.id);
            const icon = shared ? <Users size={18} /> : <ListIcon size={18} />;
            const listSel: Selection = { kind: 'list', id: list.id };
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
                      <ListIcon size={18} />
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
                    <NavItem
                      icon={icon}
                      label={list.name}
                      count={count(listSel)}
                      active={sel.kind === 'list' && sel.id === list.id}
                      onClick={() => onSelect(listSel)}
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
}

export function Sidebar({ sel, onSelect, onShare }: SidebarProps) {
  const lists = useStore((s) => s.lists);
  const userId = useStore((s) => s.userId);
  const members = useStore((s) => s.members);
  const orgs = useStore((s) => s.orgs);
  const [renaming, setRenaming] = useState<string | null>(null);
  const count = useOpenCount();

  const allLists = Object.values(lists);
  const personal = byPosition(allLists.filter((l) => !l.org_id || !orgs[l.org_id]));
  const orgGroups = Object.values(orgs).sort((a, b) => collator.compare(a.name, b.name));
  const group = (groupLists: List[]) => (
    <ListGroup
      lists={groupLists}
      sel={sel}
      members={members}
      userId={userId}
      renaming={renaming}
      setRenaming={setRenaming}
      count={count}
      onSelect={onSelect}
      onShare={onShare}
    />
  );

  return (
    <nav className="sidebar" aria-label="Lists">
      <div className="brand">
        <span className="logo" aria-hidden="true">
          <CheckCheck size={16} strokeWidth={2.6} />
        </span>
        Quillet
      </div>
      <div className="nav-section">
        {smartViews.map(({ view, label }) => {
          const viewSel: Selection = { kind: 'smart', view };
          return (
            <NavItem
              key={view}
              icon={viewIcons[view]}
              label={label}
              count={count(viewSel)}
              active={sel.kind === 'smart' && sel.view === view}
              extraClass={`smart-${view}`}
              onClick={() => onSelect(viewSel)}
            />
          );
        })}
      </div>
      <div className="nav-scroll">
        <div className="nav-heading">My lists</div>
        {group(personal)}
        <NewItemInput placeholder="New list" onCreate={(name) => onSelect({ kind: 'list', id: createList(name) })} />
        {orgGroups.map((org) => (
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
            {group(byPosition(allLists.filter((l) => l.org_id === org.id)))}
            <NewItemInput
              placeholder="New list"
              onCreate={(name) => onSelect({ kind: 'list', id: createList(name, org.id) })}
            />
          </div>
        ))}
      </div>
      {userId !== LocalUserId && <SidebarFoot onSelect={onSelect} />}
    </nav>
  );
}

/** Creating an organisation, offered while signed in. */
export function SidebarFoot({ onSelect }: { onSelect(sel: Selection): void }) {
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
}
