import { useEffect, useRef, useState, type FormEvent, type SyntheticEvent } from 'react';
import { Plus } from 'lucide-react';

export const NameMaxLength = 120;

export interface InlineEditProps {
  value: string;
  onSave(text: string): void;
  onDone(): void;
  className?: string;
}

// Presses and keys inside the input belong to it, not to the row around it
// (no selection, no drag start, no keyboard drag).
const keep = (event: SyntheticEvent) => event.stopPropagation();

/** One-line rename: Enter or leaving saves, Escape cancels; only the first of these counts. */
export function InlineEdit({ value, onSave, onDone, className }: InlineEditProps) {
  const [text, setText] = useState(value);
  const done = useRef(false);
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);

  const finish = (save: boolean) => {
    if (done.current) return;
    done.current = true;
    const trimmed = text.trim();
    if (save && trimmed !== '' && trimmed !== value) onSave(trimmed);
    onDone();
  };

  return (
    <input
      ref={input}
      className={className ? `inline-edit ${className}` : 'inline-edit'}
      value={text}
      maxLength={NameMaxLength}
      aria-label="Name"
      onChange={(event) => setText(event.target.value)}
      onBlur={() => finish(true)}
      onKeyDown={(event) => {
        event.stopPropagation();
        if (event.key === 'Enter') finish(true);
        else if (event.key === 'Escape') finish(false);
      }}
      onClick={keep}
      onDoubleClick={keep}
      onMouseDown={keep}
      onPointerDown={keep}
      onTouchStart={keep}
      onContextMenu={keep}
    />
  );
}

export interface NewItemInputProps {
  placeholder: string;
  onCreate(name: string): void;
}

export function NewItemInput({ placeholder, onCreate }: NewItemInputProps) {
  const [text, setText] = useState('');
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const name = text.trim();
    if (!name) return;
    onCreate(name);
    setText('');
  };
  return (
    <form className="new-input" onSubmit={submit}>
      <Plus size={18} aria-hidden="true" />
      <input
        value={text}
        placeholder={placeholder}
        aria-label={placeholder}
        onChange={(event) => setText(event.target.value)}
      />
    </form>
  );
}
