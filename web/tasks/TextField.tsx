// A text area whose text React leaves alone. React writes a text area's
// default text (its child text node) when it draws the element again and
// after every input it handles, controlled or not, and each write makes the
// browser rebuild the field's inner text while the user types. Here React
// draws the element once, the typed text comes from the element's own input
// events, and the store's text is put in only when it differs from what the
// field holds (a change from elsewhere, such as a sync).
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
  value: string;
  /** Called with the field's text after every input. */
  onText(text: string): void;
}

// Drawn again only when a plain attribute changes; the handlers it gets are stable.
const Area = memo(function Area(props: AreaProps & { ref: Ref<HTMLTextAreaElement> }) {
  return <textarea {...props} />;
});

export function TextField({ value, onText, onKeyDown, ...props }: TextFieldProps) {
  const ref = useRef<HTMLTextAreaElement>(null);
  const [initial] = useState(value);
  const latest = useRef({ onText, onKeyDown });
  useLayoutEffect(() => {
    latest.current = { onText, onKeyDown };
  });
  useLayoutEffect(() => {
    const el = ref.current;
    if (el && el.value !== value) el.value = value;
  }, [value]);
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
