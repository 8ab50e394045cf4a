// The task rows' icons, drawn from one sprite in the page. A view of
// thousands of rows would otherwise build an SVG element with a dozen
// attributes for every icon of every row.
import { memo, type ComponentType } from 'react';
import { Bell, Calendar, Check, Repeat, Star, StickyNote, Sun, type LucideProps } from 'lucide-react';

const shapes = {
  check: [Check, { strokeWidth: 3 }],
  star: [Star, {}],
  'star-filled': [Star, { fill: 'currentColor' }],
  sun: [Sun, {}],
  calendar: [Calendar, {}],
  bell: [Bell, {}],
  repeat: [Repeat, {}],
  note: [StickyNote, {}],
} satisfies Record<string, [ComponentType<LucideProps>, LucideProps]>;

export type RowIconName = keyof typeof shapes;

/** The sprite the row icons point into; drawn once, by the task list pane. */
export const RowIconSprite = memo(function RowIconSprite() {
  return (
    <svg className="row-icon-sprite" width="0" height="0" aria-hidden="true" focusable="false">
      {Object.entries(shapes).map(([name, [Icon, props]]) => (
        <symbol key={name} id={`ri-${name}`} viewBox="0 0 24 24">
          <Icon size={24} {...props} />
        </symbol>
      ))}
    </svg>
  );
});

/**
 * One row icon. A plain call rather than a component: a view mounts and
 * unmounts thousands of these, and a component's own bookkeeping would cost
 * more than the two elements it draws. `label` names the icon for assistive
 * technology; without it the icon is hidden from it.
 */
export function rowIcon(name: RowIconName, size: number, label?: string) {
  return (
    <svg
      className="row-icon"
      width={size}
      height={size}
      aria-hidden={label ? undefined : true}
      aria-label={label}
      role={label ? 'img' : undefined}
    >
      <use href={`#ri-${name}`} />
    </svg>
  );
}
