// Sharing, invitations, ownership and organisations. These changes do not go
// through the outbox: each calls the service at once and fails with the
// service's refusal; after a change the screens' snapshots are refreshed.
import { LocalUserId, type AppState, type OrgRole } from '../store/types';

export const SignInToShare = 'Sign in to share lists.';

export type ListRole = 'editor' | 'viewer';
export type ShareResult = 'invited' | 'added';

export type Invite = { readonly email: string; readonly role: ListRole | OrgRole };

export type AuditEntry = {
  readonly id: number;
  readonly org_id: string;
  readonly list_id: string | null;
  readonly actor_id: string | null;
  readonly action: string;
  readonly details: {
    readonly user?: string;
    readonly to?: string;
    readonly role?: string;
    readonly email?: string;
    readonly name?: string;
  } | null;
  readonly created_at: string;
};

type Answer = { readonly data: unknown; readonly error: { readonly message: string } | null };

/** What the operations need of the backend client. */
export interface CollaborationClient {
  rpc(fn: string, args: Record<string, unknown>): PromiseLike<Answer>;
  from(table: string): {
    insert(row: Record<string, unknown>): PromiseLike<Answer>;
    update(values: Record<string, unknown>): { eq(column: string, value: string): PromiseLike<Answer> };
    delete(): { match(columns: Record<string, string>): PromiseLike<Answer> };
    select(columns: string): {
      eq(
        column: string,
        value: string,
      ): {
        order(column: string, options: { ascending: boolean }): { limit(n: number): PromiseLike<Answer> };
      };
    };
  };
}

export interface CollaborationDeps {
  readonly client: CollaborationClient;
  getState(): AppState;
  newId(): string;
  /** Waits for a running sync and one more; never fails. */
  requestSync(): Promise<void>;
  /** Never fails: a part whose query fails keeps what it held. */
  pullMemberships(): Promise<void>;
  /** The complete pull when `full`; fails when the lists or tasks query fails. */
  pullChanges(full: boolean): Promise<void>;
}

export const AuditLogLimit = 200;

function check(answer: Answer): unknown {
  if (answer.error) throw new Error(answer.error.message);
  return answer.data;
}

export class CollaborationOps {
  constructor(private readonly deps: CollaborationDeps) {}

  /** The backend client, or the refusal every operation gives while signed out. */
  requireBackend(): CollaborationClient {
    if (this.deps.getState().userId === LocalUserId) throw new Error(SignInToShare);
    return this.deps.client;
  }

  private async call(fn: string, args: Record<string, unknown>, waitForSync = false): Promise<unknown> {
    const client = this.requireBackend();
    // A list made a moment ago must reach the service before it is shared or handed on.
    if (waitForSync) await this.deps.requestSync();
    return check(await client.rpc(fn, args));
  }

  async shareList(listId: string, email: string, role: ListRole): Promise<ShareResult> {
    const answer = await this.call('share_list', { p_list: listId, p_email: email, p_role: role }, true);
    await this.deps.pullMemberships();
    return answer === null ? 'invited' : 'added';
  }

  async listInvites(listId: string | null, orgId: string | null): Promise<Invite[]> {
    const rows = await this.call('list_invites_for', { p_list: listId, p_org: orgId });
    return Array.isArray(rows) ? (rows as Invite[]) : [];
  }

  async cancelInvite(email: string, listId: string | null, orgId: string | null): Promise<void> {
    await this.call('cancel_invite', { p_email: email, p_list: listId, p_org: orgId });
  }

  async removeListMember(listId: string, userId: string): Promise<void> {
    const client = this.requireBackend();
    check(await client.from('list_members').delete().match({ list_id: listId, user_id: userId }));
    await this.deps.pullMemberships();
  }

  async transferListOwnership(listId: string, newOwner: string): Promise<void> {
    await this.call('transfer_list_ownership', { p_list: listId, p_new_owner: newOwner }, true);
    // Called directly, not through a sync: the service changed, and a failing
    // pull fails the operation so the screen says so.
    await this.deps.pullChanges(true);
  }

  async createOrg(name: string): Promise<string> {
    const client = this.requireBackend();
    const id = this.deps.newId();
    check(await client.from('organizations').insert({ id, name, created_by: this.deps.getState().userId }));
    // The sidebar selects the new organisation at once: it must be in the store by then.
    await this.deps.pullMemberships();
    return id;
  }

  async renameOrg(orgId: string, name: string): Promise<void> {
    const client = this.requireBackend();
    check(await client.from('organizations').update({ name }).eq('id', orgId));
    await this.deps.pullMemberships();
  }

  async addOrgMember(orgId: string, email: string, role: OrgRole): Promise<ShareResult> {
    const answer = await this.call('add_org_member', { p_org: orgId, p_email: email, p_role: role });
    await this.deps.pullMemberships();
    return answer === null ? 'invited' : 'added';
  }

  async removeOrgMember(orgId: string, userId: string): Promise<void> {
    await this.call('remove_org_member', { p_org: orgId, p_user: userId });
    await this.deps.pullChanges(true);
  }

  async loadAuditLog(orgId: string): Promise<AuditEntry[]> {
    const client = this.requireBackend();
    const rows = check(
      await client
        .from('audit_log')
        .select('*')
        .eq('org_id', orgId)
        .order('id', { ascending: false })
        .limit(AuditLogLimit),
    );
    return Array.isArray(rows) ? (rows as AuditEntry[]) : [];
  }
}
