// The signed-in world for browser tests: the built front end served by the
// real web-edition server, and a throwaway cluster and gateway whose site
// address is that server, all on free loopback ports. The bundle's compiled
// backend address is forwarded per browser context (see ./forward.ts), so
// nothing here binds it.
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import type { TestProject } from 'vitest/node';
import { PUBLISHABLE_KEY, TestSettings, startLocalBackend, testGateway } from '../../../backend/tests/local-backend';
import { startWebEdition } from '../web-edition';

declare module 'vitest' {
  export interface ProvidedContext {
    webOrigin: string;
    gatewayUrl: string;
    gatewayKey: string;
  }
}

const root = resolve(__dirname, '../../..');

export default async function setup(project: TestProject) {
  if (!existsSync(join(root, 'dist/index.html'))) throw new Error('dist/ is not built: run `make build-test` first');
  const web = await startWebEdition();
  const backend = await startLocalBackend({
    gateway: testGateway(),
    settings: {
      ...TestSettings,
      // Mail links, sign-up confirmations and provider returns lead to the
      // page under test.
      QUILLET_SITE_URL: web.origin,
      QUILLET_ALLOWED_REDIRECTS: web.origin,
      QUILLET_EMAIL_CONFIRMATION: 'on',
    },
    fast: true,
    prefix: 'qs-',
  }).catch(async (e: unknown) => {
    await web.close();
    throw e;
  });
  project.provide('webOrigin', web.origin);
  project.provide('gatewayUrl', backend.url);
  project.provide('gatewayKey', PUBLISHABLE_KEY);
  project.provide('backendData', backend.dataDir);
  return async () => {
    await backend.stop();
    await web.close();
  };
}
