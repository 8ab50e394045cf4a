// A text area that shows the store's text without being a controlled field.
// React writes a controlled text area's text twice per keystroke (its value
// and its default text, a child node), which costs a layout on every key; here
// the element keeps what the user types, and takes the store's text only when
// it differs (a change from elsewhere, such as a sync).
import { useLayoutEffect, useRef, useState, type TextareaHTMLAttributes } from 'react';

export interface TextFieldProps extends Omit<TextareaHTMLAttributes<HTMLTextAreaElement>, 'value' | 'defaultValue'> {
  value: string;
}

export function TextField({ value, ...props }: TextFieldProps) {
  const ref = useRef<HTMLTextAreaElement>(null);
  const [initial] = useState(value);
  useLayoutEffect(() => {
    const el = ref.current;
    if (el && el.value !== value) el.value = value;
  }, [value]);
  return <textarea ref={ref} defaultValue={initial} {...props} />;
}
