import { createElement } from 'react';

export interface ClippedProps {
  text: string;
  /** The element to draw it as; a span by default. */
  as?: 'span' | 'strong' | 'div' | 'h1';
  className?: string;
}

/**
 * A name or address on one line, cut with an ellipsis where it does not fit
 * (so it never pushes the controls beside it out of reach), the whole of it
 * in the tooltip.
 */
export function Clipped({ text, as = 'span', className }: ClippedProps) {
  return createElement(as, { className: className ? `clip ${className}` : 'clip', title: text }, text);
}
