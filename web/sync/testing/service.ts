// Where the local backend service that the suite's global set-up started
// listens (backend/tests/protocol/global-setup.ts).
import { inject } from 'vitest';

export function backendService(): { url: string; key: string } {
  return { url: inject('backendUrl'), key: inject('publishableKey') };
}
