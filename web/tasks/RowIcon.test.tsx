// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it } from 'vitest';
import { rowIcon, rowIconStyles } from './RowIcon';

// Drawn as the page draws it at start, outside any test's rendering, with
// a colour of its own for each custom property.
const colours: Record<string, string> = {
  '--faint': '#111111',
  '--star': '#222222',
  '--muted': '#333333',
  '--danger': '#444444',
};
const sheet = rowIconStyles((property) => colours[property]);

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

/** Each class's size. */
function sizes(): Map<string, string> {
  const found = new Map<string, string>();
  for (const [, name, size] of sheet.matchAll(/\.ri-([\w-]+),\.has-ri-\1::before\{width:(\d+)px;height:\2px\}/g))
    found.set(name, size);
  return found;
}

/** The drawing each selector shows. */
function images(): Map<string, Document> {
  const found = new Map<string, Document>();
  for (const [, selector, url] of sheet.matchAll(
    /^([^{]+)\{background-image:url\("data:image\/svg\+xml,([^"]+)"\)\}$/gm,
  )) {
    found.set(selector, new DOMParser().parseFromString(decodeURIComponent(url), 'image/svg+xml'));
  }
  return found;
}

describe('row icons', () => {
  it.each([
    // name, size, a shape of lucide's drawing, the stroke width, the fill
    ['check', '13', 'path[d^="M20 6"]', '3', 'none'],
    ['star', '18', 'path', '2', 'none'],
    ['star-filled', '18', 'path', '2', 'currentColor'],
    ['sun', '12', 'circle', '2', 'none'],
    ['calendar', '12', 'rect', '2', 'none'],
    ['bell', '12', 'path', '2', 'none'],
    ['repeat', '12', 'path', '2', 'none'],
    ['note', '12', 'path', '2', 'none'],
  ])('%s is drawn %s px from its lucide shape', (name, size, shape, stroke, fill) => {
    expect(sizes().get(name)).toBe(size);
    const drawn = [...images()].filter(
      ([selector]) => selector.includes(`ri-${name}`) && !selector.includes(`ri-${name}-`),
    );
    expect(drawn.length).toBeGreaterThan(0);
    for (const [, drawing] of drawn) {
      const svg = drawing.documentElement;
      expect(svg.getAttribute('viewBox')).toBe('0 0 24 24');
      expect(svg.getAttribute('stroke-width')).toBe(stroke);
      expect(svg.getAttribute('fill')).toBe(fill);
      expect(svg.querySelector(shape)).not.toBeNull();
    }
  });

  it.each([
    // where, the colour its drawing takes
    ['.has-ri-star::before', '#111111'],
    ['.has-ri-star:hover::before', '#222222'],
    ['.has-ri-star-filled::before', '#222222'],
    ['.has-ri-check::before', '#fff'],
    ['.has-ri-calendar::before', '#333333'],
    ['.overdue.has-ri-calendar::before', '#444444'],
    ['.ri-note', '#333333'],
  ])("%s is drawn in its place's colour", (selector, colour) => {
    const svg = images().get(selector)?.documentElement;
    expect(svg?.getAttribute('color')).toBe(colour);
    expect(svg?.getAttribute('stroke')).toBe('currentColor');
  });

  it('names an icon drawn as an element for assistive technology', () => {
    const host = document.createElement('div');
    const root = createRoot(host);
    act(() => root.render(rowIcon('bell', 'Reminder')));
    const el = host.firstElementChild!;
    expect([el.className, el.getAttribute('role'), el.getAttribute('aria-label'), el.childNodes.length]).toEqual([
      'ri ri-bell',
      'img',
      'Reminder',
      0,
    ]);
    act(() => root.unmount());
  });
});
