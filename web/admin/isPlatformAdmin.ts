import { backendClient } from '../backend/client';

interface AdminRpc {
  rpc(name: 'is_platform_admin'): PromiseLike<{ data: unknown; error: unknown }>;
}

/** True only when the backend answers exactly true; any failure is false. */
export async function isPlatformAdmin(client: AdminRpc = backendClient as unknown as AdminRpc): Promise<boolean> {
  try {
    const { data, error } = await client.rpc('is_platform_admin');
    return !error && data === true;
  } catch {
    return false;
  }
}
