// The signed-in world for browser tests: the built front end served by the
// real web-edition server, and a throwaway cluster and gateway whose site
// address is that server, all on free loopback ports. The bundle's compiled
// backend address is forwarded per browser context (see ./harness.ts), so
// nothing here binds it.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import type { TestProject } from 'vitest/node';
import { PUBLISHABLE_KEY, freePort, waitHealthy } from '../../../backend/tests/protocol/global-setup';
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
  const gateway = resolve(root, process.env.QUILLET_GATEWAY ?? 'build/test/backend/gateway/quillet-gateway');
  const dataDir = mkdtempSync(join(tmpdir(), 'qs-'));
  const port = await freePort();
  let output = '';
  const child: ChildProcess = spawn(
    join(root, 'backend/serve.sh'),
    ['--data', dataDir, '--port', String(port), '--fast'],
    {
      env: {
        ...process.env,
        QUILLET_GATEWAY: gateway,
        QUILLET_PUBLISHABLE_KEY: PUBLISHABLE_KEY,
        // Mail links, sign-up confirmations and provider returns lead to the
        // page under test.
        QUILLET_SITE_URL: web.origin,
        QUILLET_ALLOWED_REDIRECTS: web.origin,
        QUILLET_EMAIL_CONFIRMATION: 'on',
        QUILLET_STAND_IN_PROVIDERS: 'on',
        QUILLET_DEV_MAILBOX: 'on',
        QUILLET_BCRYPT_COST: '4',
        QUILLET_SIGNIN_PER_MIN: '1000000',
        QUILLET_ANON_REPORTS_PER_MIN: '1000000',
        // The web-push check's fake push service listens on loopback http.
        QUILLET_PUSH_ALLOW_LOOPBACK_HTTP: 'on',
        QUILLET_PUSH_INTERVAL_MS: '200',
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    },
  );
  child.stdout!.on('data', (d) => (output += d));
  child.stderr!.on('data', (d) => (output += d));
  const url = `http://127.0.0.1:${port}`;

  const stop = async () => {
    if (child.exitCode === null) {
      const exited = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      await exited;
    }
    rmSync(dataDir, { recursive: true, force: true });
    await web.close();
  };
  try {
    await waitHealthy(url, child, () => output);
  } catch (e) {
    await stop();
    throw e;
  }
  project.provide('webOrigin', web.origin);
  project.provide('gatewayUrl', url);
  project.provide('gatewayKey', PUBLISHABLE_KEY);
  project.provide('backendData', dataDir);
  return stop;
}
