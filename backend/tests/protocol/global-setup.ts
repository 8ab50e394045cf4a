// Starts a throwaway local backend on a free port for the protocol suites,
// and provides its address and key to the tests (inject('backendUrl'),
// inject('publishableKey')). Suites that need a gateway with other settings
// can start one against the same cluster with startExtraGateway() from
// ./backend.ts.
import type { TestProject } from 'vitest/node';
import { PUBLISHABLE_KEY, TestSettings, startLocalBackend, testGateway } from '../local-backend';

declare module 'vitest' {
  export interface ProvidedContext {
    backendUrl: string;
    publishableKey: string;
    backendData: string;
    gatewayBinary: string;
  }
}

export default async function setup(project: TestProject) {
  const gateway = testGateway();
  const backend = await startLocalBackend({
    gateway,
    settings: {
      ...TestSettings,
      QUILLET_SITE_URL: 'http://localhost:1420',
      QUILLET_ALLOWED_REDIRECTS: 'http://localhost:5173',
    },
    // QUILLET_TEST_DURABLE=1 keeps the normal commit (benchmarks that weigh
    // one write per request against a bulk write).
    fast: process.env.QUILLET_TEST_DURABLE !== '1',
    prefix: 'qb-',
  });
  project.provide('backendUrl', backend.url);
  project.provide('publishableKey', PUBLISHABLE_KEY);
  project.provide('backendData', backend.dataDir);
  project.provide('gatewayBinary', gateway);
  return backend.stop;
}
