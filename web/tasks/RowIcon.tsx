// The task rows' icons: a CSS mask painted in the text colour, on one empty
// element for an icon that names something and on the element's ::before for
// one that only decorates. A view of thousands of rows would otherwise build
// an SVG element (and a use element with its shadow copy of the drawing) for
// every icon of every row, and the browser would keep all of them up to date
// on every frame. The shapes are lucide's, drawn once into the page's styles.
import { type ComponentType } from 'react';
import { createRoot } from 'react-dom/client';
import { flushSync } from 'react-dom';
import { Bell, Calendar, Check, Repeat, Star, StickyNote, Sun, type LucideProps } from 'lucide-react';

// Each icon's drawing and its size in the row, in pixels.
const shapes = {
  check: [Check, { strokeWidth: 3 }, 13],
  star: [Star, {}, 18],
  'star-filled': [Star, { fill: 'currentColor' }, 18],
  sun: [Sun, {}, 12],
  calendar: [Calendar, {}, 12],
  bell: [Bell, {}, 12],
  repeat: [Repeat, {}, 12],
  note: [StickyNote, {}, 12],
} satisfies Record<string, [ComponentType<LucideProps>, LucideProps, number]>;

export type RowIconName = keyof typeof shapes;

/** The style sheet of the row icons: each icon's drawing as the mask of its class. */
export function rowIconStyles(): string {
  const host = document.createElement('div');
  const root = createRoot(host);
  flushSync(() =>
    root.render(
      Object.entries(shapes).map(([name, [Icon, props]]) => (
        // Any opaque colour will do: a mask reads only the drawing's alpha.
        <Icon key={name} size={24} {...props} color="#000" />
      )),
    ),
  );
  const drawings = [...host.children].map((svg) => svg.outerHTML);
  root.unmount();
  const names = Object.keys(shapes);
  const rules = Object.entries(shapes).map(([name, [, , size]], i) => {
    const url = `url("data:image/svg+xml,${encodeURIComponent(drawings[i])}")`;
    return `.ri-${name},.${iconBefore(name as RowIconName)}::before{width:${size}px;height:${size}px;-webkit-mask-image:${url};mask-image:${url}}`;
  });
  const before = names.map((name) => `.${iconBefore(name as RowIconName)}::before`).join(',');
  return [
    `.ri,${before}{display:inline-block;flex:none;background-color:currentColor;` +
      '-webkit-mask-size:100% 100%;mask-size:100% 100%;-webkit-mask-repeat:no-repeat;mask-repeat:no-repeat}',
    `${before}{content:""}`,
    ...rules,
  ].join('\n');
}

let installed = false;

/** Puts the row icons' style sheet into the page, once. */
export function installRowIcons(): void {
  if (installed) return;
  installed = true;
  const style = document.createElement('style');
  style.dataset.rowIcons = '';
  style.textContent = rowIconStyles();
  document.head.append(style);
}

/**
 * The class that draws the icon before an element's own content, with no
 * element of its own: for icons that only decorate (a button's, a date's).
 */
export function iconBefore(name: RowIconName): string {
  return `has-ri-${name}`;
}

/**
 * A row icon that stands for something (a reminder, notes) and is named for
 * assistive technology by `label`. A plain call rather than a component: a
 * view mounts and unmounts thousands of these.
 */
export function rowIcon(name: RowIconName, label: string) {
  return <span className={`ri ri-${name}`} role="img" aria-label={label} />;
}
