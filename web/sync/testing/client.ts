// One simulated page for Node tests against the real backend service: its own
// module instances (store, sync engine, backend client), so two pages in one
// test keep separate stores and sign-ins. Node has no local storage, so each
// store lives in memory and each client keeps its sign-in in memory.
import { vi } from 'vitest';
import { WebSocket } from 'ws';

export interface PageModules {
  backend: typeof import('../../backend/client');
  store: typeof import('../../store');
  sync: typeof import('../index');
  userId: string;
}

export async function openPage(url: string, key: string, email: string, password: string): Promise<PageModules> {
  // The client library needs a WebSocket implementation on Node 20.
  (globalThis as { WebSocket?: unknown }).WebSocket ??= WebSocket;
  vi.resetModules();
  vi.stubEnv('VITE_BACKEND_URL', url);
  vi.stubEnv('VITE_BACKEND_KEY', key);
  const backend = await import('../../backend/client');
  const store = await import('../../store');
  const sync = await import('../index');
  vi.unstubAllEnvs();
  sync.startSyncEngine();
  const { data, error } = await backend.backendClient.auth.signInWithPassword({ email, password });
  if (error || !data.user) throw new Error(`sign-in of ${email} failed: ${error?.message}`);
  // What the sign-in sequence does for a store of another user: start empty.
  store.setState({ userId: data.user.id, lists: {}, tasks: {}, subtasks: {}, outbox: [], lastPull: null });
  return { backend, store, sync, userId: data.user.id };
}
