// Sign-ins that arrive as links: the shell's provider return
// ("quillet://auth-callback?code=…"), a password-reset fragment and an
// e-mail link's `token_hash` query in the page address.
import type { Session } from '@supabase/supabase-js';

export const AuthCallbackPrefix = 'quillet://auth-callback';

export interface LinkAuth {
  exchangeCodeForSession(code: string): Promise<unknown>;
  setSession(tokens: { access_token: string; refresh_token: string }): Promise<{ error: unknown }>;
  verifyOtp(params: { token_hash: string; type: never }): Promise<{
    data: { session: Session | null };
    error: unknown;
  }>;
}

const ProviderErrorParams = ['error', 'error_code', 'error_description'];

export interface DeepLinkApi {
  getCurrent(): Promise<string[] | null>;
  onOpenUrl(handler: (urls: string[]) => void): Promise<unknown>;
}

export interface LinkDeps {
  auth: LinkAuth;
  isShell: boolean;
  /** Loads the shell's deep-link API on first use. */
  loadDeepLinks(): Promise<DeepLinkApi>;
  location: Pick<Location, 'hash' | 'pathname' | 'search'>;
  history: Pick<History, 'replaceState'>;
  acceptSignedInUser(userId: string, email: string | null | undefined): void;
  showExpiredNotice(): void;
  openRecovery(): void;
}

/** The code of a provider return link, or null for any other link. */
export function authCallbackCode(link: string): string | null {
  if (!link.startsWith(AuthCallbackPrefix)) return null;
  try {
    return new URL(link).searchParams.get('code') || null;
  } catch {
    return null;
  }
}

/**
 * Whether the service signed this session in for its user to choose a
 * password: its token's sign-in method is "recovery". A confirmation link
 * of an address that several sign-ups waited for answers so, having set
 * none of their passwords.
 */
export function choosesPassword(session: Pick<Session, 'access_token'>): boolean {
  try {
    const payload = session.access_token.split('.')[1] ?? '';
    const claims: unknown = JSON.parse(atob(payload.replace(/-/g, '+').replace(/_/g, '/')));
    const amr = (claims as { amr?: unknown }).amr;
    return Array.isArray(amr) && amr.some((m) => (m as { method?: unknown } | null)?.method === 'recovery');
  } catch {
    return false;
  }
}

export function createLinks(deps: LinkDeps) {
  async function handleLinks(links: readonly string[] | null): Promise<void> {
    for (const link of links ?? []) {
      const code = authCallbackCode(link);
      // Success shows through the sign-in event; a burnt or foreign code shows nothing.
      if (code) await deps.auth.exchangeCodeForSession(code).catch(() => undefined);
    }
  }

  /** Inside the shell: the start-up link first, then every later one. */
  async function initDeepLinkAuth(): Promise<void> {
    if (!deps.isShell) return;
    const api = await deps.loadDeepLinks();
    await handleLinks(await api.getCurrent());
    await api.onOpenUrl((links) => void handleLinks(links));
  }

  function keepOnly(path: string): void {
    deps.history.replaceState(null, '', path);
  }

  async function handleRecoveryLink(): Promise<'recovery' | 'error' | null> {
    if (deps.isShell || !deps.location.hash || deps.location.hash === '#') return null;
    const params = new URLSearchParams(deps.location.hash.slice(1));
    const withoutFragment = deps.location.pathname + deps.location.search;
    if (params.get('error_description') || params.get('error')) {
      keepOnly(withoutFragment);
      return 'error';
    }
    const access = params.get('access_token');
    const refresh = params.get('refresh_token');
    if (!access || !refresh || params.get('type') !== 'recovery') return null;
    keepOnly(withoutFragment);
    const { error } = await deps.auth.setSession({ access_token: access, refresh_token: refresh });
    return error ? 'error' : 'recovery';
  }

  /**
   * A provider's page that refused or was cancelled comes back to the page
   * with `error` and `error_description` in the query: their text, and the
   * address without them, so a reload does not show it again.
   */
  function takeProviderError(): string | null {
    const query = new URLSearchParams(deps.location.search);
    const text = query.get('error_description') || query.get('error');
    if (!text) return null;
    for (const key of ProviderErrorParams) query.delete(key);
    const rest = query.toString();
    keepOnly(deps.location.pathname + (rest ? `?${rest}` : '') + deps.location.hash);
    return text;
  }

  async function verifyEmailLink(tokenHash: string, type: string): Promise<void> {
    // The link is used up whatever the answer: a reload must not try it again.
    keepOnly(deps.location.pathname);
    let session: Session | null = null;
    try {
      const answer = await deps.auth.verifyOtp({ token_hash: tokenHash, type: type as never });
      if (!answer.error) session = answer.data.session;
    } catch {
      session = null;
    }
    if (!session) {
      deps.showExpiredNotice();
      return;
    }
    if (type === 'recovery' || choosesPassword(session)) deps.openRecovery();
    deps.acceptSignedInUser(session.user.id, session.user.email);
  }

  return { initDeepLinkAuth, handleRecoveryLink, takeProviderError, verifyEmailLink };
}
