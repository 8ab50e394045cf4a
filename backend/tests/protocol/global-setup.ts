// Starts a throwaway local backend (cluster + gateway, through
// backend/serve.sh) on a free port for the protocol suites, and provides its
// address and key to the tests (inject('backendUrl'), inject('publishableKey')).
// Suites that need a gateway with other settings can start one against the
// same cluster with startExtraGateway() from ./backend.ts.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import type { TestProject } from 'vitest/node';

declare module 'vitest' {
  export interface ProvidedContext {
    backendUrl: string;
    publishableKey: string;
    backendData: string;
    gatewayBinary: string;
  }
}

export const PUBLISHABLE_KEY = 'sb_publishable_quillet_local_dev_key';
const root = resolve(__dirname, '../../..');

export function freePort(): Promise<number> {
  return new Promise((ok, fail) => {
    const s = createServer();
    s.once('error', fail);
    s.listen(0, '127.0.0.1', () => {
      const port = (s.address() as { port: number }).port;
      s.close(() => ok(port));
    });
  });
}

export async function waitHealthy(url: string, child: ChildProcess, log: () => string, ms = 90_000): Promise<void> {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    if (child.exitCode !== null) throw new Error(`the backend exited early:\n${log()}`);
    try {
      const r = await fetch(`${url}/health`);
      if (r.ok) return;
    } catch {
      // not up yet
    }
    await new Promise((r) => setTimeout(r, 150));
  }
  throw new Error(`the backend did not come up at ${url}:\n${log()}`);
}

let child: ChildProcess | undefined;
let dataDir = '';

export default async function setup(project: TestProject) {
  const gateway = resolve(root, process.env.QUILLET_GATEWAY ?? 'build/test/backend/gateway/quillet-gateway');
  // Short path: the cluster's Unix socket lives inside it.
  dataDir = mkdtempSync(join(tmpdir(), 'qb-'));
  const port = await freePort();
  let output = '';
  // QUILLET_TEST_DURABLE=1 keeps the normal commit (benchmarks that weigh
  // one write per request against a bulk write).
  const fast = process.env.QUILLET_TEST_DURABLE === '1' ? [] : ['--fast'];
  child = spawn(join(root, 'backend/serve.sh'), ['--data', dataDir, '--port', String(port), ...fast], {
    env: {
      ...process.env,
      QUILLET_GATEWAY: gateway,
      QUILLET_PUBLISHABLE_KEY: PUBLISHABLE_KEY,
      QUILLET_SITE_URL: 'http://localhost:1420',
      QUILLET_ALLOWED_REDIRECTS: 'http://localhost:5173',
      // The suites read confirmation and reset links from the mailbox, and
      // sign in through the stand-in provider pages.
      QUILLET_DEV_MAILBOX: 'on',
      QUILLET_STAND_IN_PROVIDERS: 'on',
      // Fast hashes and no sign-in limit for the suites; the limits have a
      // test of their own on an extra gateway.
      QUILLET_BCRYPT_COST: '4',
      QUILLET_SIGNIN_PER_MIN: '1000000',
      QUILLET_ANON_REPORTS_PER_MIN: '1000000',
      // The push suite's fake push service listens on loopback http; a short
      // round keeps its waits short.
      QUILLET_PUSH_ALLOW_LOOPBACK_HTTP: 'on',
      QUILLET_PUSH_INTERVAL_MS: '200',
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  child.stdout!.on('data', (d) => (output += d));
  child.stderr!.on('data', (d) => (output += d));
  const url = `http://127.0.0.1:${port}`;
  try {
    await waitHealthy(url, child, () => output);
  } catch (e) {
    await stop();
    throw e;
  }
  project.provide('backendUrl', url);
  project.provide('publishableKey', PUBLISHABLE_KEY);
  project.provide('backendData', dataDir);
  project.provide('gatewayBinary', gateway);

  return stop;
}

// Stops the backend (serve.sh stops the gateway, then the cluster) and
// removes its data.
async function stop() {
  if (child && child.exitCode === null) {
    const exited = new Promise((r) => child!.once('exit', r));
    child.kill('SIGTERM');
    await exited;
  }
  rmSync(dataDir, { recursive: true, force: true });
}
