import { backendClient } from '../backend/client';

export const PushEndpointKey = 'quillet.push.endpoint';

interface PushRpc {
  rpc(name: 'remove_push_subscription', args: { p_endpoint: string }): PromiseLike<unknown>;
}

/**
 * Tells the backend to stop pushing to this browser, while the sign-in is
 * still valid. The browser's own subscription stays for the next user.
 * Resolves in every case.
 */
export async function forgetPushSubscription(
  client: PushRpc = backendClient as unknown as PushRpc,
  storage: Storage = localStorage,
): Promise<void> {
  try {
    const endpoint = storage.getItem(PushEndpointKey);
    if (!endpoint) return;
    storage.removeItem(PushEndpointKey);
    await client.rpc('remove_push_subscription', { p_endpoint: endpoint });
  } catch {
    // Sign-out goes on whatever the backend answers.
  }
}
