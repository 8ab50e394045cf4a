// Drag-and-drop ordering of one group of rows. The whole row is the pointer
// and touch handle; keyboard dragging starts from the row's grip button only,
// so Space and Enter on the row's other controls keep their own meaning.
//
// Rows are draggables of the drag library; the drop target is found here
// from the rows' places measured when a drag starts (closest centre), rather
// than by registering every row as a drop target with the library, whose
// bookkeeping grows with the square of the rows and made a view of a few
// hundred tasks slow to open.
import {
  createContext,
  useCallback,
  useContext,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type HTMLAttributes,
  type ReactNode,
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
  type DragStartEvent,
  type KeyboardCoordinateGetter,
  type UniqueIdentifier,
} from '@dnd-kit/core';
import { CSS } from '@dnd-kit/utilities';

interface Identified {
  readonly id: string;
}

export interface SortableListProps<T extends Identified> {
  items: readonly T[];
  /** How announcements to screen readers name an item. */
  nameOf(item: NoInfer<T>): string;
  disabled?: boolean;
  onMove(id: string, before: NoInfer<T> | undefined, after: NoInfer<T> | undefined): void;
  children: ReactNode;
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

/** What a drag in progress needs; measured once when it starts. */
interface Drag {
  ids: string[];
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

interface GroupContext {
  register(id: string, element: HTMLElement | null): void;
  drag: Pick<Drag, 'ids' | 'from' | 'over' | 'span'> | null;
}

const Group = createContext<GroupContext | null>(null);

function scrollerOf(element: Element | null): Element | null {
  for (let el = element?.parentElement ?? null; el; el = el.parentElement) {
    const { overflowY } = getComputedStyle(el);
    if (overflowY === 'auto' || overflowY === 'scroll') return el;
  }
  return null;
}

// Module constants: new option objects would make new sensors on every
// render, and with them new listeners for every row.
const mouseOptions = { activationConstraint: { distance: 6 } };
const touchOptions = { activationConstraint: { delay: 250, tolerance: 6 } };

const instructions = {
  draggable:
    'To pick up the item, press Space or Enter. Move it with the arrow keys, press Space or Enter again to drop it, or Escape to cancel.',
};

export function SortableList<T extends Identified>({
  items,
  nameOf,
  disabled = false,
  onMove,
  children,
}: SortableListProps<T>) {
  const nodes = useRef(new Map<string, HTMLElement>()).current;
  const dragRef = useRef<Drag | null>(null);
  const [drag, setDrag] = useState<GroupContext['drag']>(null);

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

  const register = useCallback(
    (id: string, element: HTMLElement | null) => {
      if (element) nodes.set(id, element);
      else nodes.delete(id);
    },
    [nodes],
  );
  const group = useMemo(() => ({ register, drag }), [register, drag]);

  // A row moved by keyboard loses the focus when its element moves; it gets
  // it back in the same commit, before any further key is handled. (The drag
  // library's own restore waits a frame and so took the focus back from
  // wherever the user had moved it meanwhile.)
  const refocus = useRef<string | null>(null);
  useLayoutEffect(() => {
    const id = refocus.current;
    const focused = document.activeElement;
    if (id === null || (focused !== null && focused !== document.body)) return;
    nodes.get(id)?.querySelector<HTMLElement>('.drag-grip')?.focus({ preventScroll: true });
  });

  if (disabled) return <>{children}</>;

  const finish = () => {
    const d = dragRef.current;
    dragRef.current = null;
    setDrag(null);
    return d;
  };

  const onDragStart = ({ active }: DragStartEvent) => {
    const ids = items.map((i) => i.id);
    const rects = ids.map((id) => nodes.get(id)?.getBoundingClientRect() ?? null);
    const from = ids.indexOf(String(active.id));
    const own = rects[from];
    if (from < 0 || !own || rects.some((r) => r === null)) return;
    const next = rects[from + 1] ?? null;
    const gap = next ? next.top - own.bottom : 0;
    const scroller = scrollerOf(nodes.get(ids[from]) ?? null);
    const d: Drag = {
      ids,
      from,
      over: from,
      centres: rects.map((r) => r!.top + r!.height / 2),
      span: own.height + Math.max(0, gap),
      height: own.height,
      scroller,
      scrollTop: scroller?.scrollTop ?? 0,
    };
    dragRef.current = d;
    setDrag({ ids, from, over: from, span: d.span });
  };

  const onDragMove = ({ delta }: DragMoveEvent) => {
    const d = dragRef.current;
    if (!d) return;
    const over = closestCentre(d.centres, d.centres[d.from] + delta.y);
    if (over === d.over) return;
    d.over = over;
    setDrag({ ids: d.ids, from: d.from, over, span: d.span });
  };

  const onDragEnd = ({ activatorEvent }: DragEndEvent) => {
    const d = finish();
    if (!d) return;
    const id = d.ids[d.from];
    if (activatorEvent instanceof KeyboardEvent) {
      refocus.current = id;
      // Only the commits of this drop: a later change must not move the focus.
      setTimeout(() => {
        if (refocus.current === id) refocus.current = null;
      });
    }
    const result = dropResult(items, id, d.ids[d.over]);
    if (result) onMove(id, result.before, result.after);
  };

  const name = (id: UniqueIdentifier) => {
    const item = items.find((i) => i.id === id);
    return item ? `\u201c${nameOf(item)}\u201d` : 'the item';
  };
  const count = items.length;
  const announcements: Announcements = {
    onDragStart: ({ active }) => `Picked up ${name(active.id)}, place ${(dragRef.current?.from ?? 0) + 1} of ${count}.`,
    onDragMove: ({ active }) => `${name(active.id)} is at place ${(dragRef.current?.over ?? 0) + 1} of ${count}.`,
    onDragOver: () => undefined,
    onDragEnd: ({ active }) => `${name(active.id)} dropped.`,
    onDragCancel: ({ active }) => `Moving ${name(active.id)} was cancelled.`,
  };

  return (
    <DndContext
      sensors={sensors}
      onDragStart={onDragStart}
      onDragMove={onDragMove}
      onDragEnd={onDragEnd}
      onDragCancel={finish}
      accessibility={{ announcements, screenReaderInstructions: instructions, restoreFocus: false }}
    >
      <Group.Provider value={group}>{children}</Group.Provider>
    </DndContext>
  );
}

export interface DragProps {
  ref?: (element: HTMLElement | null) => void;
  style?: CSSProperties;
  dragging: boolean;
  /** The library's listeners, spread over the row; empty when the row cannot be dragged. */
  handlers: HTMLAttributes<HTMLElement>;
  /** The grip that keyboard dragging starts from; none when the row cannot be dragged. */
  grip: ReactNode;
}

export interface SortableItemProps {
  id: string;
  disabled?: boolean;
  /** Names the row for the grip's accessible name ("Reorder …"). */
  label: string;
  children(props: DragProps): ReactNode;
}

const still: DragProps = { dragging: false, handlers: {}, grip: null };

export function SortableItem(props: SortableItemProps) {
  const group = useContext(Group);
  if (!group || props.disabled) return <>{props.children(still)}</>;
  return <DraggableItem {...props} group={group} />;
}

/** How far a row moves aside while another is dragged past it. */
function shiftOf(id: string, drag: GroupContext['drag']): number {
  if (!drag || drag.from === drag.over) return 0;
  const at = drag.ids.indexOf(id);
  if (drag.from < drag.over && at > drag.from && at <= drag.over) return -drag.span;
  if (drag.from > drag.over && at >= drag.over && at < drag.from) return drag.span;
  return 0;
}

function DraggableItem({ id, label, children, group }: SortableItemProps & { group: GroupContext }) {
  const { attributes, listeners, setNodeRef, setActivatorNodeRef, transform, isDragging } = useDraggable({
    id,
    attributes: { roleDescription: 'sortable' },
  });
  const { register, drag } = group;
  const ref = useCallback(
    (element: HTMLElement | null) => {
      setNodeRef(element);
      register(id, element);
    },
    [id, register, setNodeRef],
  );
  const shift = isDragging ? 0 : shiftOf(id, drag);
  // Rows are positioned by the stylesheet; outside a drag they carry no
  // inline style, which a view of thousands of rows would set one by one.
  const style: CSSProperties | undefined =
    drag || isDragging
      ? {
          transform: isDragging
            ? CSS.Translate.toString(transform && { ...transform, x: 0 })
            : shift
              ? `translate3d(0, ${shift}px, 0)`
              : undefined,
          transition: drag && !isDragging ? 'transform 200ms ease' : undefined,
          zIndex: isDragging ? 5 : undefined,
          position: 'relative',
        }
      : undefined;
  // The row keeps its own role and is no tab stop: the library's role and
  // tab index are dropped, its descriptions go on the grip.
  const { role: _role, tabIndex: _tabIndex, ...described } = attributes;
  const grip = (
    <button
      type="button"
      ref={setActivatorNodeRef}
      className="drag-grip"
      aria-label={`Reorder ${label}`}
      {...described}
      onClick={(event) => event.stopPropagation()}
    />
  );
  return <>{children({ ref, style, dragging: isDragging, handlers: listeners ?? {}, grip })}</>;
}
