// A text area whose text React leaves alone. React writes a text area's
// default text (its child text node) when it draws the element again and
// after every input it handles, controlled or not, and each write makes the
// browser rebuild the field's inner text while the user types. Here React
// draws the element once, the typed text comes from the element's own input
// events, and the followed text is put in only when it differs from what the
// field holds (a change from elsewhere, such as a sync). The field follows
// its text itself rather than through a prop: a keystroke then draws no
// component at all, where a prop would draw the field again for every key.
import { memo, useLayoutEffect, useRef, useState, type Ref, type TextareaHTMLAttributes } from 'react';

type AreaProps = TextareaHTMLAttributes<HTMLTextAreaElement>;

export interface TextFieldProps extends Omit<
  AreaProps,
  'value' | 'defaultValue' | 'onChange' | 'onInput' | 'onKeyDown'
> {
  /** The text to show, read when the field appears and after every change `follow` reports. */
  read(): string;
  /** Calls the listener after each change that may have changed the text; returns how to stop. */
  follow(listener: () => void): () => void;
  /** Called with the field's text after every input. */
  onText(text: string): void;
  /** Called with each key pressed in the field (the browser's event: its target is the field). */
  onKeyDown?(event: KeyboardEvent): void;
}

// What a keystroke sends besides its input. Ended at the window for the
// field's own: each one that reached React's listeners at the root made
// React walk the whole way from the field up, for no handler, several times
// a keystroke. Escape goes on, for the page's popovers, menus and drawer.
const keyEvents = ['keydown', 'keypress', 'keyup', 'selectionchange'] as const;

// Drawn again only when a plain attribute changes; the handlers it gets are stable.
const Area = memo(function Area(props: AreaProps & { ref: Ref<HTMLTextAreaElement> }) {
  return <textarea {...props} />;
});

export function TextField({ read, follow, onText, onKeyDown, ...props }: TextFieldProps) {
  const ref = useRef<HTMLTextAreaElement>(null);
  const [initial] = useState(read);
  const latest = useRef({ read, onText, onKeyDown });
  useLayoutEffect(() => {
    latest.current = { read, onText, onKeyDown };
  });
  useLayoutEffect(() => {
    const el = ref.current!;
    let shown = initial;
    const update = () => {
      const text = latest.current.read();
      if (text === shown) return;
      shown = text;
      if (el.value !== text) el.value = text;
    };
    // A change between the first draw and now.
    update();
    return follow(update);
  }, [follow, initial]);
  useLayoutEffect(() => {
    const el = ref.current!;
    // Kept from React's own handling of the input, which would write the default text again.
    const input = (event: Event) => {
      event.stopPropagation();
      latest.current.onText(el.value);
    };
    el.addEventListener('input', input);
    const key = (event: Event) => {
      // Some engines tell the caret's moves in the field at the document.
      const own = event.target === el || (event.type === 'selectionchange' && document.activeElement === el);
      if (!own) return;
      if (event.type === 'keydown') latest.current.onKeyDown?.(event as KeyboardEvent);
      if ((event as KeyboardEvent).key !== 'Escape') event.stopPropagation();
    };
    for (const type of keyEvents) window.addEventListener(type, key, true);
    return () => {
      el.removeEventListener('input', input);
      for (const type of keyEvents) window.removeEventListener(type, key, true);
    };
  }, []);
  return <Area ref={ref} defaultValue={initial} {...props} />;
}
