// Drag-and-drop ordering of one group of rows. The whole row is the pointer
// and touch handle; keyboard dragging starts from the row's grip button only,
// so Space and Enter on the row's other controls keep their own meaning.
import { createContext, useContext, useMemo, type CSSProperties, type HTMLAttributes, type ReactNode } from 'react';
import {
  DndContext,
  KeyboardSensor,
  MouseSensor,
  TouchSensor,
  closestCenter,
  useSensor,
  useSensors,
  type DragEndEvent,
} from '@dnd-kit/core';
import { SortableContext, arrayMove, sortableKeyboardCoordinates, useSortable, verticalListSortingStrategy } from '@dnd-kit/sortable';
import { CSS } from '@dnd-kit/utilities';
import { GripVertical } from 'lucide-react';

interface Identified {
  readonly id: string;
}

export interface SortableListProps<T extends Identified> {
  items: readonly T[];
  disabled?: boolean;
  onMove(id: string, before: NoInfer<T> | undefined, after: NoInfer<T> | undefined): void;
  children: ReactNode;
}

/** Where a drop of `activeId` on `overId` lands, as (id, new neighbours); nothing for a drop in place. */
export function dropResult<T extends Identified>(items: readonly T[], activeId: string, overId: string | null) {
  if (overId === null || overId === activeId) return null;
  const from = items.findIndex((i) => i.id === activeId);
  const to = items.findIndex((i) => i.id === overId);
  if (from < 0 || to < 0) return null;
  const order = arrayMove([...items], from, to);
  return { before: order[to - 1] as T | undefined, after: order[to + 1] as T | undefined };
}

const Enabled = createContext(false);

// Module constants: new option objects would make new sensors on every
// render, and with them new listeners for every row.
const mouseOptions = { activationConstraint: { distance: 6 } };
const touchOptions = { activationConstraint: { delay: 250, tolerance: 6 } };
const keyboardOptions = { coordinateGetter: sortableKeyboardCoordinates };

export function SortableList<T extends Identified>({ items, disabled = false, onMove, children }: SortableListProps<T>) {
  const sensors = useSensors(
    useSensor(MouseSensor, mouseOptions),
    useSensor(TouchSensor, touchOptions),
    useSensor(KeyboardSensor, keyboardOptions),
  );
  // The same order keeps the same array, so a change to one task does not
  // redraw every row through the library's context.
  const key = items.map((i) => i.id).join(' ');
  const ids = useMemo(() => (key ? key.split(' ') : []), [key]);
  if (disabled) return <>{children}</>;

  const onDragEnd = ({ active, over }: DragEndEvent) => {
    const id = String(active.id);
    const result = dropResult(items, id, over ? String(over.id) : null);
    if (result) onMove(id, result.before, result.after);
  };

  return (
    <DndContext sensors={sensors} collisionDetection={closestCenter} onDragEnd={onDragEnd}>
      <SortableContext items={ids} strategy={verticalListSortingStrategy}>
        <Enabled.Provider value={true}>{children}</Enabled.Provider>
      </SortableContext>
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
  const enabled = useContext(Enabled);
  if (!enabled) return <>{props.children(still)}</>;
  return <DraggableItem {...props} />;
}

function DraggableItem({ id, disabled = false, label, children }: SortableItemProps) {
  const { attributes, listeners, setNodeRef, setActivatorNodeRef, transform, transition, isDragging } = useSortable({ id, disabled });
  if (disabled) return <>{children({ ...still, ref: setNodeRef })}</>;
  // The row keeps its own role and is no tab stop: the library's role and
  // tab index are dropped, its descriptions go on the grip.
  const { role: _role, tabIndex: _tabIndex, ...described } = attributes;
  const style: CSSProperties = {
    transform: CSS.Transform.toString(transform),
    transition,
    zIndex: isDragging ? 5 : undefined,
    position: 'relative',
  };
  const grip = (
    <button
      type="button"
      ref={setActivatorNodeRef}
      className="drag-grip"
      aria-label={`Reorder ${label}`}
      {...described}
      onClick={(event) => event.stopPropagation()}
    >
      <GripVertical size={14} aria-hidden="true" />
    </button>
  );
  return <>{children({ ref: setNodeRef, style, dragging: isDragging, handlers: listeners ?? {}, grip })}</>;
}
