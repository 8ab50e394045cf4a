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
    },
  });
}
