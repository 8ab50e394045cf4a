// The task rows' icons: an image of the drawing in the colour of its place,
// on one empty element for an icon that names something and on the
// element's ::before for one that only decorates. A view of thousands of
// rows would otherwise build an SVG element (and a use element with its
// shadow copy of the drawing) for every icon of every row, and the browser
// would keep all of them up to date on every frame. The shapes are lucide's,
// drawn once into the page's styles.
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

// Where each icon sits and the colour it has there, as the page's styles
// give the text around it (a colour by its custom property, or as it is).
// The colour is drawn into the image: a mask in the text's colour made every
// icon a paint layer of its own, which each frame layerized again.
const placed: [selector: string, name: RowIconName, colour: string][] = [
  ['.has-ri-star::before', 'star', '--faint'],
  ['.has-ri-star:hover::before', 'star', '--star'],
  ['.has-ri-star-filled::before', 'star-filled', '--star'],
  ['.has-ri-check::before', 'check', '#fff'],
  ['.has-ri-sun::before', 'sun', '--muted'],
  ['.has-ri-calendar::before', 'calendar', '--muted'],
  ['.overdue.has-ri-calendar::before', 'calendar', '--danger'],
  ['.ri-bell', 'bell', '--muted'],
  ['.ri-repeat', 'repeat', '--muted'],
  ['.ri-note', 'note', '--muted'],
];

/**
 * The style sheet of the row icons: each icon's drawing, in the colour of
 * its place (`colourOf` reads a custom property's value), as its image.
 */
export function rowIconStyles(colourOf: (property: string) => string): string {
  const host = document.createElement('div');
  const root = createRoot(host);
  flushSync(() =>
    root.render(
      Object.entries(shapes).map(([name, [Icon, props]]) => (
        <Icon key={name} size={24} {...props} color="currentColor" />
      )),
    ),
  );
  const drawings = new Map(Object.keys(shapes).map((name, i) => [name, host.children[i].outerHTML]));
  root.unmount();
  const names = Object.keys(shapes) as RowIconName[];
  const sizes = names.map(
    (name) => `.ri-${name},.${iconBefore(name)}::before{width:${shapes[name][2]}px;height:${shapes[name][2]}px}`,
  );
  const images = placed.map(([selector, name, colour]) => {
    // The drawing strokes (and the filled star fills) in currentColor, which an image has to be told.
    const drawn = drawings
      .get(name)!
      .replace('<svg ', `<svg color="${colour.startsWith('--') ? colourOf(colour) : colour}" `);
    return `${selector}{background-image:url("data:image/svg+xml,${encodeURIComponent(drawn)}")}`;
  });
  const before = names.map((name) => `.${iconBefore(name)}::before`).join(',');
  return [
    `.ri,${before}{display:inline-block;flex:none;background-size:100% 100%;background-repeat:no-repeat}`,
    `${before}{content:""}`,
    ...sizes,
    ...images,
  ].join('\n');
}

let installed = false;

/**
 * Puts the row icons' style sheet into the page, once, and draws it again in
 * the other theme's colours when the system's theme changes.
 */
export function installRowIcons(): void {
  if (installed) return;
  installed = true;
  const style = document.createElement('style');
  style.dataset.rowIcons = '';
  const draw = () => {
    const page = getComputedStyle(document.documentElement);
    style.textContent = rowIconStyles((property) => page.getPropertyValue(property).trim());
  };
  draw();
  document.head.append(style);
  window.matchMedia?.('(prefers-color-scheme: dark)').addEventListener?.('change', draw);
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
