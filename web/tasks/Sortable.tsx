// Drag-and-drop ordering of one group of rows. The whole row is the pointer
// and touch handle; keyboard dragging starts from the row's grip button only,
// so Space and Enter on the row's other controls keep their own meaning.
//
// A group is one draggable of the drag library, whatever its number of rows:
// its listeners sit on the rows' container (or on each row) and a press finds
// its row from the event's target, so a row costs nothing to mount beyond its
// own markup. The drop target is found here from the rows' places measured
// when a drag starts (closest centre), and the rows moving aside are shifted
// directly on their elements: a drag draws no row again but the dragged one.
import {
  createContext,
  useContext,
  useId,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type HTMLAttributes,
  type MutableRefObject,
  type ReactNode,
  type SyntheticEvent,
} from 'react';
import {
  DndContext,
  KeyboardSensor,
  MouseSensor,
  TouchSensor,
  useDraggable,
  useSensor,
  useSensors,
  type Announcements,
  type DragEndEvent,
  type DragMoveEvent,
  type KeyboardCoordinateGetter,
} from '@dnd-kit/core';

interface Identified {
  readonly id: string;
}

/** What the rows of a group get from it. */
export interface SortableGroup {
  /** Listeners that start a drag, spread over the element holding the rows; empty when disabled. */
  handlers: HTMLAttributes<HTMLElement>;
  /** The id of the row being dragged. */
  dragging: string | null;
  /** The id of the text telling how to drag with the keyboard, for the grips; null when nothing can be dragged. */
  instructions: string | null;
}

export interface SortableListProps<T extends Identified> {
  items: readonly T[];
  /** How announcements to screen readers name an item. */
  nameOf(item: NoInfer<T>): string;
  disabled?: boolean;
  onMove(id: string, before: NoInfer<T> | undefined, after: NoInfer<T> | undefined): void;
  /** The rows, each an element carrying `data-sort-id` with its item's id, inside the element given the handlers. */
  children(group: SortableGroup): ReactNode;
}

/** Where a drop of `activeId` on `overId` lands, as its new neighbours; nothing for a drop in place. */
export function dropResult<T extends Identified>(items: readonly T[], activeId: string, overId: string | null) {
  if (overId === null || overId === activeId) return null;
  const from = items.findIndex((i) => i.id === activeId);
  const to = items.findIndex((i) => i.id === overId);
  if (from < 0 || to < 0) return null;
  const order = [...items];
  order.splice(to, 0, ...order.splice(from, 1));
  return { before: order[to - 1] as T | undefined, after: order[to + 1] as T | undefined };
}

/** The index of the centre closest to `y`; centres ascend. */
export function closestCentre(centres: readonly number[], y: number): number {
  let lo = 0;
  let hi = centres.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (centres[mid] < y) lo = mid + 1;
    else hi = mid;
  }
  return lo > 0 && y - centres[lo - 1] <= centres[lo] - y ? lo - 1 : lo;
}

/** How far the row at `at` moves aside while the row at `from` is held over `over`. */
export function shiftOf(at: number, from: number, over: number, span: number): number {
  if (from < over && at > from && at <= over) return -span;
  if (from > over && at >= over && at < from) return span;
  return 0;
}

/** The row a press landed on: its element and id, and the element holding the group's rows. */
interface Press {
  row: HTMLElement;
  id: string;
  group: Element;
}

/** What a drag in progress needs; measured once when it starts. */
interface Drag {
  ids: string[];
  rows: HTMLElement[];
  /** Elements between a moved row and the group whose skipping of off-screen content was turned off. */
  opened: Set<HTMLElement>;
  from: number;
  over: number;
  /** Row centres at the start, in viewport coordinates. */
  centres: number[];
  /** How far the other rows move to make room: the dragged row's height and the gap after it. */
  span: number;
  height: number;
  scroller: Element | null;
  scrollTop: number;
}

const idAttribute = 'data-sort-id';

function scrollerOf(element: Element | null): Element | null {
  for (let el = element?.parentElement ?? null; el; el = el.parentElement) {
    const { overflowY } = getComputedStyle(el);
    if (overflowY === 'auto' || overflowY === 'scroll') return el;
  }
  return null;
}

/** The group's rows by id. */
function rowsIn(group: Element): Map<string, HTMLElement> {
  const rows = new Map<string, HTMLElement>();
  for (const el of group.querySelectorAll<HTMLElement>(`[${idAttribute}]`)) rows.set(el.getAttribute(idAttribute)!, el);
  return rows;
}

/**
 * Lets a moved row show outside what holds it: content skipped off screen is
 * also clipped to its box, which would cut the dragged row, and the rows
 * moving aside, at the box's edge.
 */
function open(row: HTMLElement, group: Element, opened: Set<HTMLElement>): void {
  for (let el = row.parentElement; el && el !== group; el = el.parentElement) {
    if (opened.has(el) || getComputedStyle(el).contentVisibility !== 'auto') continue;
    el.style.contentVisibility = 'visible';
    opened.add(el);
  }
}

function unstyle(row: HTMLElement): void {
  row.style.removeProperty('transform');
  row.style.removeProperty('transition');
  row.style.removeProperty('z-index');
}

// Module constants: new option objects would make new sensors on every
// render, and with them new listeners.
const mouseOptions = { activationConstraint: { distance: 6 } };
const touchOptions = { activationConstraint: { delay: 250, tolerance: 6 } };
const draggableAttributes = { roleDescription: 'sortable' };

const instructions = {
  draggable:
    'To pick up the item, press Space or Enter. Move it with the arrow keys, press Space or Enter again to drop it, or Escape to cancel.',
};

// The group's rows and whether they can be dragged, handed to them past the
// drag library's context, which then draws nothing again when only these
// change (a view switch, one that cannot be reordered among them).
interface Rows {
  children(group: SortableGroup): ReactNode;
  disabled: boolean;
}
const RowsOf = createContext<Rows>({ children: () => null, disabled: true });

export function SortableList<T extends Identified>({
  items,
  nameOf,
  disabled = false,
  onMove,
  children,
}: SortableListProps<T>) {
  // Read by the drag's handlers when they run, so that the handlers, and
  // with them the drag library's context, stay the same from draw to draw.
  const latest = useRef({ items, nameOf, onMove });
  useLayoutEffect(() => {
    latest.current = { items, nameOf, onMove };
  });
  const press = useRef<Press | null>(null);
  const dragRef = useRef<Drag | null>(null);
  const [dragging, setDragging] = useState<string | null>(null);

  // Arrow keys move the row to the centre of the next place up or down.
  const keyboardOptions = useMemo(() => {
    const coordinateGetter: KeyboardCoordinateGetter = (event, { currentCoordinates }) => {
      const d = dragRef.current;
      if (!d) return undefined;
      const step = event.code === 'ArrowDown' ? 1 : event.code === 'ArrowUp' ? -1 : 0;
      if (step === 0) return undefined;
      event.preventDefault();
      const target = Math.min(d.centres.length - 1, Math.max(0, d.over + step));
      const scrolled = (d.scroller?.scrollTop ?? 0) - d.scrollTop;
      return { x: currentCoordinates.x, y: d.centres[target] - scrolled - d.height / 2 };
    };
    return { coordinateGetter };
  }, []);

  const sensors = useSensors(
    useSensor(MouseSensor, mouseOptions),
    useSensor(TouchSensor, touchOptions),
    useSensor(KeyboardSensor, keyboardOptions),
  );

  // A row moved by keyboard loses the focus when its element moves; it gets
  // it back in the same commit, before any further key is handled. (The drag
  // library's own restore waits a frame and so took the focus back from
  // wherever the user had moved it meanwhile.)
  const refocus = useRef<{ id: string; group: Element } | null>(null);
  useLayoutEffect(() => {
    const r = refocus.current;
    const focused = document.activeElement;
    if (r === null || (focused !== null && focused !== document.body)) return;
    r.group
      .querySelector<HTMLElement>(`[${idAttribute}="${CSS.escape(r.id)}"] > .drag-grip`)
      ?.focus({ preventScroll: true });
  });

  const handlers = useMemo(() => {
    const finish = () => {
      const d = dragRef.current;
      dragRef.current = null;
      if (d) {
        for (const row of d.rows) unstyle(row);
        for (const el of d.opened) el.style.removeProperty('content-visibility');
      }
      setDragging(null);
      return d;
    };

    const onDragStart = () => {
      const p = press.current;
      if (!p) return;
      const beside = rowsIn(p.group);
      const ids = latest.current.items.map((i) => i.id);
      const rows = ids.map((id) => beside.get(id));
      const from = ids.indexOf(p.id);
      if (from < 0 || rows.some((r) => r === undefined)) return;
      const rects = (rows as HTMLElement[]).map((r) => r.getBoundingClientRect());
      const own = rects[from];
      const next = rects[from + 1] ?? null;
      const gap = next ? next.top - own.bottom : 0;
      const scroller = scrollerOf(p.row);
      const opened = new Set<HTMLElement>();
      open(p.row, p.group, opened);
      dragRef.current = {
        ids,
        rows: rows as HTMLElement[],
        opened,
        from,
        over: from,
        centres: rects.map((r) => r.top + r.height / 2),
        span: own.height + Math.max(0, gap),
        height: own.height,
        scroller,
        scrollTop: scroller?.scrollTop ?? 0,
      };
      p.row.style.zIndex = '5';
      setDragging(p.id);
    };

    const onDragMove = ({ delta }: DragMoveEvent) => {
      const d = dragRef.current;
      const group = press.current?.group;
      if (!d || !group) return;
      const over = closestCentre(d.centres, d.centres[d.from] + delta.y);
      if (over === d.over) return;
      // Only the rows between the old and the new place change their shift.
      const lo = Math.min(d.from, d.over, over);
      const hi = Math.max(d.from, d.over, over);
      for (let at = lo; at <= hi; at++) {
        if (at === d.from) continue;
        const row = d.rows[at];
        const shift = shiftOf(at, d.from, over, d.span);
        open(row, group, d.opened);
        row.style.transition = 'transform 200ms ease';
        row.style.transform = shift ? `translate3d(0, ${shift}px, 0)` : '';
      }
      d.over = over;
    };

    const onDragEnd = ({ activatorEvent }: DragEndEvent) => {
      const d = finish();
      if (!d) return;
      const id = d.ids[d.from];
      const group = press.current?.group;
      if (activatorEvent instanceof KeyboardEvent && group) {
        refocus.current = { id, group };
        // Only the commits of this drop: a later change must not move the focus.
        setTimeout(() => {
          if (refocus.current?.id === id) refocus.current = null;
        });
      }
      const { items, onMove } = latest.current;
      const result = dropResult(items, id, d.ids[d.over]);
      if (result) onMove(id, result.before, result.after);
    };

    const name = () => {
      const id = press.current?.id;
      const { items, nameOf } = latest.current;
      const item = items.find((i) => i.id === id);
      return item ? `\u201c${nameOf(item)}\u201d` : 'the item';
    };
    const count = () => latest.current.items.length;
    const announcements: Announcements = {
      onDragStart: () => `Picked up ${name()}, place ${(dragRef.current?.from ?? 0) + 1} of ${count()}.`,
      onDragMove: () => `${name()} is at place ${(dragRef.current?.over ?? 0) + 1} of ${count()}.`,
      onDragOver: () => undefined,
      onDragEnd: () => `${name()} dropped.`,
      onDragCancel: () => `Moving ${name()} was cancelled.`,
    };
    return {
      onDragStart,
      onDragMove,
      onDragEnd,
      onDragCancel: finish,
      accessibility: { announcements, screenReaderInstructions: instructions, restoreFocus: false },
    };
  }, []);
  const rows = useMemo(() => <GroupRows press={press} dragging={dragging} />, [dragging]);

  // The same tree whether or not the group can be dragged, so that rows stay
  // mounted when a view that cannot be reordered follows one that can.
  return (
    <RowsOf.Provider value={{ children, disabled }}>
      <DndContext sensors={sensors} {...handlers}>
        {rows}
      </DndContext>
    </RowsOf.Provider>
  );
}

interface GroupRowsProps {
  press: MutableRefObject<Press | null>;
  dragging: string | null;
}

type Listener = (event: SyntheticEvent) => void;

/** The group's one draggable; a press points it at the row it landed on. */
function GroupRows({ press, dragging }: GroupRowsProps) {
  const { children, disabled } = useContext(RowsOf);
  const { attributes, listeners, node, setNodeRef, setActivatorNodeRef, transform, isDragging } = useDraggable({
    id: useId(),
    disabled,
    attributes: draggableAttributes,
  });
  const described = attributes['aria-describedby'];

  // The dragged row follows the pointer, up and down only, in the commit
  // that moved it.
  const y = isDragging ? (transform?.y ?? 0) : null;
  useLayoutEffect(() => {
    if (y !== null && node.current) node.current.style.transform = `translate3d(0px, ${y}px, 0)`;
  }, [y, node]);

  const handlers = useMemo(() => {
    if (!listeners) return {};
    const on =
      (listener: Listener, keyboard: boolean): Listener =>
      (event) => {
        const target = event.target as Element;
        // Keyboard dragging starts from a grip only.
        if (keyboard && !target.classList.contains('drag-grip')) return;
        const group = event.currentTarget as Element;
        const row = target.closest<HTMLElement>(`[${idAttribute}]`);
        if (!row || !group.contains(row)) return;
        const before = { node: node.current, press: press.current };
        setNodeRef(row);
        if (keyboard) setActivatorNodeRef(target as HTMLElement);
        press.current = { row, id: row.getAttribute(idAttribute)!, group };
        listener(event);
        // Not taken (another press is under way, or not a key that starts a
        // drag): that press keeps its row.
        if (!(event.nativeEvent as Event & { dndKit?: unknown }).dndKit) {
          setNodeRef(before.node);
          press.current = before.press;
        }
      };
    const l = listeners as Record<'onMouseDown' | 'onTouchStart' | 'onKeyDown', Listener>;
    return {
      onMouseDown: on(l.onMouseDown, false),
      onTouchStart: on(l.onTouchStart, false),
      onKeyDown: on(l.onKeyDown, true),
    };
  }, [listeners, node, press, setNodeRef, setActivatorNodeRef]);

  const group = useMemo(
    () => ({ handlers, dragging, instructions: disabled ? null : (described ?? null) }),
    [handlers, dragging, disabled, described],
  );
  return <>{children(group)}</>;
}

/**
 * A row's keyboard handle: Space or Enter on it picks the row up. `label`
 * names the row for the grip's accessible name ("Reorder …"),
 * `instructions` is the group's. A plain call, as it is drawn in every
 * row of a list.
 */
export function dragGrip(label: string, instructions: string, dragging: boolean) {
  return (
    <button
      type="button"
      className="drag-grip"
      aria-label={`Reorder ${label}`}
      aria-roledescription="sortable"
      aria-describedby={instructions}
      aria-pressed={dragging || undefined}
      onClick={stopClick}
    />
  );
}

const stopClick = (event: SyntheticEvent) => event.stopPropagation();
