import { Modal } from './Modal';
import type { DiscardAsk } from './topBarSlots';

const changes = (count: number, whose = '') => (count === 1 ? `1 change${whose} has` : `${count} changes${whose} have`);

/** The question's title, text and the label of the button that discards. */
export function discardWording(ask: DiscardAsk): { title: string; text: string; discard: string } {
  if (ask.kind === 'sign-out')
    return {
      title: 'Sign out?',
      text: `${changes(ask.count)} not reached the service yet and will be lost if you sign out now.`,
      discard: 'Sign out anyway',
    };
  const whose = ask.email ? ` made as ${ask.email}` : '';
  return {
    title: 'Sign in as another user?',
    text: `${changes(ask.count, whose)} not reached the service yet and will be lost if you continue.`,
    discard: 'Discard and continue',
  };
}

export interface DiscardDialogProps {
  ask: DiscardAsk;
  onAnswer(discard: boolean): void;
}

/** Asks before queued changes are thrown away; Cancel keeps them. */
export function DiscardDialog({ ask, onAnswer }: DiscardDialogProps) {
  const { title, text, discard } = discardWording(ask);
  return (
    <Modal
      title={title}
      onClose={() => onAnswer(false)}
      footer={
        <>
          <button type="button" className="ghost" onClick={() => onAnswer(false)}>
            Cancel
          </button>
          <button type="button" className="primary danger-bg" onClick={() => onAnswer(true)}>
            {discard}
          </button>
        </>
      }
    >
      <p>{text}</p>
    </Modal>
  );
}
