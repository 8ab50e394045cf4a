// A text area whose text React leaves alone. React writes a text area's
// default text (its child text node) when it draws the element again and
// after every input it handles, controlled or not, and each write makes the
// browser rebuild the field's inner text while the user types. Here React
// draws the element once, the typed text comes from the element's own input
// events, and the followed text is put in only when it differs from what the
// field holds (a change from elsewhere, such as a sync). The field follows
// its text itself rather than through a prop: a keystroke then draws no
// component at all, where a prop would draw the field again for every key.
import {
  memo,
  useCallback,
  useLayoutEffect,
  useRef,
  useState,
  type KeyboardEvent,
  type Ref,
  type TextareaHTMLAttributes,
} from 'react';

type AreaProps = TextareaHTMLAttributes<HTMLTextAreaElement>;

export interface TextFieldProps extends Omit<AreaProps, 'value' | 'defaultValue' | 'onChange' | 'onInput'> {
  /** The text to show, read when the field appears and after every change `follow` reports. */
  read(): string;
  /** Calls the listener after each change that may have changed the text; returns how to stop. */
  follow(listener: () => void): () => void;
  /** Called with the field's text after every input. */
  onText(text: string): void;
}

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
    return () => el.removeEventListener('input', input);
  }, []);
  const keyDown = useCallback((event: KeyboardEvent<HTMLTextAreaElement>) => latest.current.onKeyDown?.(event), []);
  return <Area ref={ref} defaultValue={initial} onKeyDown={keyDown} {...props} />;
}
