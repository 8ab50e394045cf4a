// The people of one list: the owner renames it, invites, hands it on, removes
// people and deletes it; a member sees who shares it and can leave.
import { useState, type FormEvent } from 'react';
import { Crown, Mail, Trash2, UserPlus } from 'lucide-react';
import { Modal } from '../frame/Modal';
import type { ShareDialogProps } from '../frame/slots';
import { LocalUserId, deleteList, updateList, useStore, type AppState } from '../store';
import { Avatar } from '../frame/Avatar';
import { Clipped } from '../frame/Clipped';
import { CancelInviteButton } from './CancelInviteButton';
import { useAction } from './useAction';
import { useInvites } from './useInvites';
import { Select, type SelectOption } from '../tasks/pickers';
import { cancelInvite, removeListMember, shareList, transferListOwnership } from './index';
import type { ListRole } from './CollaborationOps';

const roleOptions: readonly SelectOption[] = [
  { value: 'editor', label: 'Can edit' },
  { value: 'viewer', label: 'Can view' },
];

export const roleLabel = (role: string): string => (role === 'editor' ? 'Can edit' : 'Can view');

export function personLabel(state: Pick<AppState, 'profiles'>, userId: string): { label: string; sub: string } {
  const profile = state.profiles[userId];
  return { label: profile?.display_name || profile?.email || userId.slice(0, 8), sub: profile?.email ?? '' };
}

export const invitedNotice = (email: string): string =>
  `${email} has no Quillet account yet. Send them the link to Quillet: they get this list automatically when they sign up with this email.`;

export function ShareDialog({ listId, onClose }: ShareDialogProps) {
  const list = useStore((s) => s.lists[listId]);
  const userId = useStore((s) => s.userId);
  const profiles = useStore((s) => s.profiles);
  const allMembers = useStore((s) => s.members);
  const localOnly = userId === LocalUserId;
  const members = allMembers.filter((m) => m.list_id === listId);
  const isOwner = !!list && list.owner_id === userId;

  const [name, setName] = useState(list?.name ?? '');
  const [email, setEmail] = useState('');
  const [role, setRole] = useState<ListRole>('editor');
  const { busy, error, run } = useAction();
  const [notice, setNotice] = useState<string | null>(null);

  const { invites, refetch: fetchInvites } = useInvites(isOwner && !localOnly, listId, null);

  if (!list) return null;

  const saveName = () => {
    const trimmed = name.trim();
    if (trimmed && trimmed !== list.name) updateList(listId, { name: trimmed });
  };

  const onInvite = (event: FormEvent) => {
    event.preventDefault();
    const address = email.trim();
    void run(async () => {
      const result = await shareList(listId, address, role);
      setNotice(result === 'invited' ? invitedNotice(address) : null);
      setEmail('');
      await fetchInvites();
    });
  };

  const onDelete = () => {
    if (!window.confirm(`Delete “${list.name}” and all its tasks?`)) return;
    deleteList(listId);
    onClose();
  };

  const owner = personLabel({ profiles }, list.owner_id);
  const you = (id: string) => (id === userId ? ' (you)' : '');

  return (
    <Modal
      title="Share list"
      onClose={onClose}
      closeOnBackdropPress
      footer={
        <>
          {isOwner ? (
            <button type="button" className="ghost danger-text" onClick={onDelete}>
              <Trash2 size={16} aria-hidden="true" /> Delete list
            </button>
          ) : (
            <span />
          )}
          <button type="button" className="primary" onClick={onClose}>
            Done
          </button>
        </>
      }
    >
      <label>
        <span className="label">List name</span>
        <input
          className="input"
          value={name}
          disabled={!isOwner}
          onChange={(e) => setName(e.target.value)}
          onBlur={saveName}
          onKeyDown={(e) => {
            if (e.key === 'Enter') e.currentTarget.blur();
          }}
        />
      </label>
      {localOnly ? (
        <p className="hint">Sign in to share this list with other people.</p>
      ) : (
        <>
          {isOwner && (
            <form className="share-form" onSubmit={onInvite}>
              <input
                className="input"
                type="email"
                required
                placeholder="Invite by email"
                aria-label="Invite by email"
                value={email}
                onChange={(e) => setEmail(e.target.value)}
              />
              <Select
                value={role}
                options={roleOptions}
                onChange={(v) => setRole(v as ListRole)}
                label="Role"
                compact
              />
              <button type="submit" className="primary" disabled={busy}>
                <UserPlus size={16} aria-hidden="true" /> Invite
              </button>
            </form>
          )}
          <ul className="people" aria-label="People">
            <li className="person">
              <Avatar userId={list.owner_id} name={owner.label} size={34} />
              <div className="person-info">
                <Clipped as="strong" text={owner.label + you(list.owner_id)} />
                <Clipped as="div" className="small muted-text" text={owner.sub} />
              </div>
              <div className="person-actions">
                <span className="badge">
                  <Crown size={12} aria-hidden="true" /> Owner
                </span>
              </div>
            </li>
            {members.map((m) => {
              const person = personLabel({ profiles }, m.user_id);
              const own = m.user_id === userId;
              return (
                <li className="person" key={m.user_id}>
                  <Avatar userId={m.user_id} name={person.label} size={34} />
                  <div className="person-info">
                    <Clipped as="strong" text={person.label + you(m.user_id)} />
                    <Clipped as="div" className="small muted-text" text={person.sub} />
                  </div>
                  <div className="person-actions">
                    <span className="badge muted">{roleLabel(m.role)}</span>
                    {isOwner && (
                      <button
                        type="button"
                        className="ghost small"
                        disabled={busy}
                        onClick={() => void run(() => transferListOwnership(listId, m.user_id))}
                      >
                        Make owner
                      </button>
                    )}
                    {(isOwner || own) && (
                      <button
                        type="button"
                        className="ghost small danger-text"
                        disabled={busy}
                        onClick={() => void run(() => removeListMember(listId, m.user_id))}
                      >
                        {own ? 'Leave' : 'Remove'}
                      </button>
                    )}
                  </div>
                </li>
              );
            })}
            {invites.map((invite) => (
              <li className="person" key={`invite:${invite.email}`}>
                <span className="avatar-icon">
                  <Mail size={16} aria-hidden="true" />
                </span>
                <div className="person-info">
                  <Clipped as="strong" text={invite.email} />
                  <div className="small muted-text">Invited, waiting for sign-up</div>
                </div>
                <div className="person-actions">
                  <span className="badge muted">{roleLabel(invite.role)}</span>
                  {isOwner && (
                    <CancelInviteButton
                      disabled={busy}
                      onCancel={() =>
                        void run(async () => {
                          await cancelInvite(invite.email, listId, null);
                          await fetchInvites();
                        })
                      }
                    />
                  )}
                </div>
              </li>
            ))}
          </ul>
          {notice && <p className="notice">{notice}</p>}
        </>
      )}
      {error && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
    </Modal>
  );
}

export default ShareDialog;
