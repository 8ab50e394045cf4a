// What the push sender benches share: a throwaway backend whose sender may
// post to loopback http, signed-in accounts, and the sender's public key.
import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import WebSocket from 'ws';
import { PUBLISHABLE_KEY, startLocalBackend, testGateway, type LocalBackend } from '../../backend/tests/local-backend';
import { createAccount } from '../../web/sync/testing/accounts';

export function startPushBackend(prefix: string, settings: Record<string, string> = {}): Promise<LocalBackend> {
  return startLocalBackend({
    gateway: testGateway(),
    settings: {
      QUILLET_PUBLISHABLE_KEY: PUBLISHABLE_KEY,
      QUILLET_EMAIL_CONFIRMATION: 'off',
      QUILLET_BCRYPT_COST: '4',
      QUILLET_PUSH_ALLOW_LOOPBACK_HTTP: 'on',
      ...settings,
    },
    fast: true,
    prefix,
  });
}

export interface Account {
  client: SupabaseClient;
  userId: string;
}

export async function signedInAccount(url: string, name: string): Promise<Account> {
  const account = await createAccount(url, PUBLISHABLE_KEY, name);
  const client = createClient(url, PUBLISHABLE_KEY, {
    auth: { persistSession: false, autoRefreshToken: false },
    // Node 20 has no global WebSocket.
    realtime: { transport: WebSocket as unknown as typeof globalThis.WebSocket },
  });
  const { data, error } = await client.auth.signInWithPassword(account);
  if (error) throw error;
  return { client, userId: data.user!.id };
}

// The key the sender publishes once it has started.
export async function pushPublicKey(client: SupabaseClient): Promise<string> {
  for (const end = Date.now() + 30_000; Date.now() < end;) {
    const r = await client.rpc('push_public_key');
    if (typeof r.data === 'string') return r.data;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('the push sender published no key');
}
