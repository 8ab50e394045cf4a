// An organisation's page: its people and pending invitations, its lists with
// their owners and, for its managers, the activity log.
import { useEffect, useState, type FormEvent } from 'react';
import { Building2, Crown, Trash2, UserPlus } from 'lucide-react';
import type { OrgPanelProps } from '../frame/slots';
import { deleteList, useStore, type OrgMember, type OrgRole } from '../store';
import { Avatar } from '../frame/Avatar';
import { Clipped } from '../frame/Clipped';
import { CancelInviteButton } from './CancelInviteButton';
import { useAction } from './useAction';
import { useInvites } from './useInvites';
import { Select, type SelectOption } from '../tasks/pickers';
import type { AuditEntry } from './CollaborationOps';
import { auditText, orgRoleLabel, userLabel } from './audit';
import { addOrgMember, cancelInvite, loadAuditLog, removeOrgMember, renameOrg, transferListOwnership } from './index';

export const orgInvitedNotice = (email: string): string =>
  `${email} has no Quillet account yet. They join automatically when they sign up with this email.`;

function roleOptions(myRole: OrgRole | null): SelectOption[] {
  const options = [
    { value: 'member', label: 'Member' },
    { value: 'admin', label: 'Admin' },
  ];
  return myRole === 'owner' ? [...options, { value: 'owner', label: 'Owner' }] : options;
}

export function OrgPanel({ orgId, onOpenList }: OrgPanelProps) {
  const org = useStore((s) => s.orgs[orgId]);
  const userId = useStore((s) => s.userId);
  const profiles = useStore((s) => s.profiles);
  const allMembers = useStore((s) => s.orgMembers);
  const lists = useStore((s) => s.lists);
  const members = allMembers.filter((m) => m.org_id === orgId);
  const myRole = members.find((m) => m.user_id === userId)?.role ?? null;
  const manager = myRole === 'owner' || myRole === 'admin';
  const label = (id: string | null | undefined) => userLabel({ profiles, userId }, id);

  // What the user typed into the name field, until it is left and its rename
  // has run; otherwise the field shows the name as the store has it now.
  const [draft, setDraft] = useState<string | null>(null);
  const [email, setEmail] = useState('');
  const [addRole, setAddRole] = useState<OrgRole>('member');
  const { busy, error, run } = useAction();
  const [notice, setNotice] = useState<string | null>(null);
  const [activity, setActivity] = useState<AuditEntry[]>([]);

  const { invites, refetch: fetchInvites } = useInvites(manager, null, orgId);

  // The log follows every pull: memberships and lists are what a pull renews.
  useEffect(() => {
    if (!manager) return;
    let current = true;
    loadAuditLog(orgId).then(
      (rows) => current && setActivity(rows),
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [manager, orgId, allMembers, lists]);

  if (!org) {
    return (
      <main className="main">
        <p className="empty">Organization not found.</p>
      </main>
    );
  }

  const options = roleOptions(myRole);
  const orgLists = Object.values(lists).filter((l) => l.org_id === orgId && !l.deleted_at);
  const mayChange = (m: OrgMember) => manager && m.user_id !== userId && (m.role !== 'owner' || myRole === 'owner');

  const onRename = () => {
    if (draft === null) return;
    const trimmed = draft.trim();
    const settled = () => setDraft((d) => (d === draft ? null : d));
    if (trimmed && draft !== org.name) void run(() => renameOrg(orgId, trimmed)).then(settled);
    else settled();
  };

  const onAdd = (event: FormEvent) => {
    event.preventDefault();
    const address = email.trim();
    void run(async () => {
      const result = await addOrgMember(orgId, address, addRole);
      setNotice(result === 'invited' ? orgInvitedNotice(address) : null);
      setEmail('');
      await fetchInvites();
    });
  };

  return (
    <main className="main org-panel">
      <header className="main-header">
        <div className="org-title">
          <span className="org-icon">
            <Building2 size={22} aria-hidden="true" />
          </span>
          {manager ? (
            <>
              <h1 className="sr-only">{org.name}</h1>
              <input
                className="org-name"
                aria-label="Organization name"
                value={draft ?? org.name}
                onChange={(e) => setDraft(e.target.value)}
                onBlur={onRename}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') e.currentTarget.blur();
                }}
              />
            </>
          ) : (
            <Clipped as="h1" text={org.name} />
          )}
        </div>
        <p className="subtitle">Your role: {myRole ? orgRoleLabel(myRole) : 'none'}</p>
      </header>
      {error && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
      <section className="card section">
        <h2>People</h2>
        {manager && (
          <form className="share-form" onSubmit={onAdd}>
            <input
              className="input"
              type="email"
              required
              placeholder="Add people by email"
              aria-label="Add people by email"
              value={email}
              onChange={(e) => setEmail(e.target.value)}
            />
            <Select value={addRole} options={options} onChange={(v) => setAddRole(v as OrgRole)} label="Role" compact />
            <button type="submit" className="primary" disabled={busy}>
              <UserPlus size={16} aria-hidden="true" /> Add
            </button>
          </form>
        )}
        <table className="grid">
          <tbody>
            {members.map((m) => {
              const address = profiles[m.user_id]?.email ?? '';
              const own = m.user_id === userId;
              return (
                <tr key={m.user_id}>
                  <td className="clip-cell">
                    <span className="person-cell">
                      <Avatar userId={m.user_id} size={28} />
                      <Clipped text={label(m.user_id)} />
                      {m.role === 'owner' && <Crown size={13} className="crown" aria-label="Owner" />}
                    </span>
                  </td>
                  <td className="muted clip-cell">
                    <Clipped text={address} />
                  </td>
                  <td>
                    {mayChange(m) && address ? (
                      <Select
                        value={m.role}
                        options={options}
                        onChange={(v) => void run(() => addOrgMember(orgId, address, v as OrgRole))}
                        disabled={busy}
                        label={`Role of ${label(m.user_id)}`}
                        compact
                      />
                    ) : (
                      orgRoleLabel(m.role)
                    )}
                  </td>
                  <td>
                    {(mayChange(m) || own) && (
                      <button
                        type="button"
                        className="ghost small danger-text"
                        disabled={busy}
                        onClick={() => void run(() => removeOrgMember(orgId, m.user_id))}
                      >
                        {own ? 'Leave' : 'Remove'}
                      </button>
                    )}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
        {invites.map((invite) => (
          <div className="invite-row" key={invite.email}>
            <Avatar name={invite.email} size={28} />
            <Clipped as="strong" text={invite.email} />
            <span className="muted">Invited, waiting for sign-up</span>
            <span>{orgRoleLabel(invite.role)}</span>
            <CancelInviteButton
              disabled={busy}
              onCancel={() =>
                void run(async () => {
                  await cancelInvite(invite.email, null, orgId);
                  await fetchInvites();
                })
              }
            />
          </div>
        ))}
        {notice && <p className="notice">{notice}</p>}
      </section>
      <section className="card section">
        <h2>Lists</h2>
        {orgLists.length === 0 && <p className="empty">No lists yet. Add one under the organization in the sidebar.</p>}
        <table className="grid">
          <tbody>
            {orgLists.map((l) => (
              <tr key={l.id}>
                <td className="clip-cell">
                  <button type="button" className="link" onClick={() => onOpenList(l.id)}>
                    <Clipped text={l.name} />
                  </button>
                </td>
                <td className="muted clip-cell">
                  <Clipped text={`Owner: ${label(l.owner_id)}`} />
                </td>
                {manager && (
                  <>
                    <td>
                      <Select
                        value=""
                        placeholder="Change owner"
                        options={members
                          .filter((m) => m.user_id !== l.owner_id)
                          .map((m) => ({
                            value: m.user_id,
                            label: label(m.user_id),
                            icon: <Avatar userId={m.user_id} size={20} />,
                          }))}
                        onChange={(v) => void run(() => transferListOwnership(l.id, v))}
                        disabled={busy}
                        label={`Owner of ${l.name}`}
                        compact
                      />
                    </td>
                    <td>
                      <button
                        type="button"
                        className="icon-btn danger"
                        aria-label="Delete list"
                        onClick={() => deleteList(l.id)}
                      >
                        <Trash2 size={16} aria-hidden="true" />
                      </button>
                    </td>
                  </>
                )}
              </tr>
            ))}
          </tbody>
        </table>
      </section>
      {manager && (
        <section className="card section">
          <h2>Activity</h2>
          <ul className="audit">
            {activity.length === 0 ? (
              <li className="muted">No activity yet.</li>
            ) : (
              activity.map((entry) => (
                <li key={entry.id}>
                  <span className="muted">{new Date(entry.created_at).toLocaleString()}</span> {label(entry.actor_id)}:{' '}
                  {auditText(entry, label, lists)}
                </li>
              ))
            )}
          </ul>
        </section>
      )}
    </main>
  );
}

export default OrgPanel;
