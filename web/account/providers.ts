// What the sign-in screen asks of the backend and the shell beyond the
// password calls: which providers to offer, a provider sign-in, and the
// password-reset request.
import { createClient } from '@supabase/supabase-js';
import { backendClient, backendKey, backendUrl, isShell } from '../backend/client';
import { webEditionUrl } from '../backend/site';

export interface ProviderSettings {
  azure: boolean;
  google: boolean;
}

export type Provider = 'google' | 'azure';

export const AuthCallbackUrl = 'quillet://auth-callback';

export const EmailPattern = /^[^@\s]+@[^@\s]+\.[^@\s]+$/;

/** Reads the settings' body; anything unreadable offers no provider. */
export function readProviderSettings(body: unknown): ProviderSettings {
  const external = body && typeof body === 'object' ? (body as { external?: unknown }).external : undefined;
  const flag = (name: string) =>
    !!external && typeof external === 'object' && !!(external as Record<string, unknown>)[name];
  return { azure: flag('azure'), google: flag('google') };
}

/** Never fails: no answer offers no provider. */
export async function getProviderSettings(fetchFn: typeof fetch = fetch): Promise<ProviderSettings> {
  try {
    // The body counts whatever the status.
    const answer = await fetchFn(`${backendUrl}/auth/v1/settings`, { headers: { apikey: backendKey } });
    return readProviderSettings(await answer.json());
  } catch {
    return { azure: false, google: false };
  }
}

/**
 * In a browser the page leaves for the provider and comes back to its
 * origin; inside the shell the system browser opens it and the return comes
 * as a deep link.
 */
export async function signInWithProvider(provider: Provider): Promise<void> {
  const scopes = provider === 'azure' ? 'email' : undefined;
  if (!isShell) {
    const { error } = await backendClient.auth.signInWithOAuth({
      provider,
      options: { scopes, redirectTo: location.origin },
    });
    if (error) throw error;
    return;
  }
  const { data, error } = await backendClient.auth.signInWithOAuth({
    provider,
    options: { scopes, redirectTo: AuthCallbackUrl, skipBrowserRedirect: true },
  });
  if (error) throw error;
  const { openUrl } = await import('../shell/opener');
  await openUrl(data.url);
}

/** "browser": the web edition was opened to finish there; "sent": the mail was asked for. */
export async function requestPasswordReset(email: string): Promise<'browser' | 'sent'> {
  if (isShell) {
    const { openUrl } = await import('../shell/opener');
    await openUrl(`${webEditionUrl}/?forgot=${encodeURIComponent(email)}`);
    return 'browser';
  }
  // The reset link comes back as a fragment with tokens, which the page's
  // PKCE client would not take; a throw-away implicit client asks for it.
  const throwaway = createClient(backendUrl, backendKey, {
    auth: { flowType: 'implicit', persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
  });
  const { error } = await throwaway.auth.resetPasswordForEmail(email, { redirectTo: location.origin });
  if (error) throw error;
  return 'sent';
}

/** A failure's text: an error's message, or a shell command's plain-text refusal. */
export function failureText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure && typeof failure === 'object' && 'message' in failure) return String(failure.message);
  return String(failure);
}
