import { createClient, type SupabaseClient } from '@supabase/supabase-js';

/**
 * A client of the service with the page's settings. Inside a shell a
 * provider's sign-in comes back as a deep link, so the page address is never
 * read for one.
 */
export function createBackendClient(url: string, key: string, shell: boolean): SupabaseClient {
  return createClient(url, key, {
    auth: {
      flowType: 'pkce',
      persistSession: true,
      detectSessionInUrl: !shell,
      storageKey: signInStorageKey(url),
    },
  });
}

/** Where the client keeps the saved sign-in: the client library's own default for the address. */
export function signInStorageKey(url: string): string {
  return `sb-${new URL(url).hostname.split('.')[0]}-auth-token`;
}

/** The user of the sign-in saved under `key`, or null when none is saved or it cannot be read. */
export function savedUserIn(storage: Pick<Storage, 'getItem'>, key: string): string | null {
  try {
    const saved: unknown = JSON.parse(storage.getItem(key) ?? 'null');
    if (typeof saved !== 'object' || saved === null) return null;
    const user: unknown = (saved as { user?: unknown }).user;
    if (typeof user !== 'object' || user === null) return null;
    const id: unknown = (user as { id?: unknown }).id;
    return typeof id === 'string' ? id : null;
  } catch {
    return null;
  }
}
