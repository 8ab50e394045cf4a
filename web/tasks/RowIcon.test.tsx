// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it } from 'vitest';
import { rowIcon, rowIconStyles } from './RowIcon';

// Drawn as the page draws it at start, outside any test's rendering.
const sheet = rowIconStyles();

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

/** Each class's size and the drawing its mask holds. */
function rules(): Map<string, { size: string; drawing: Document }> {
  const found = new Map<string, { size: string; drawing: Document }>();
  for (const [, name, size, url] of sheet.matchAll(
    /\.ri-([\w-]+),\.has-ri-\1::before\{width:(\d+)px;height:\d+px;-webkit-mask-image:url\("data:image\/svg\+xml,([^"]+)"\)/g,
  )) {
    found.set(name, { size, drawing: new DOMParser().parseFromString(decodeURIComponent(url), 'image/svg+xml') });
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
    const rule = rules().get(name);
    expect(rule?.size).toBe(size);
    const svg = rule!.drawing.documentElement;
    expect(svg.getAttribute('viewBox')).toBe('0 0 24 24');
    expect(svg.getAttribute('stroke-width')).toBe(stroke);
    expect(svg.getAttribute('fill')).toBe(fill);
    expect(svg.querySelector(shape)).not.toBeNull();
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
