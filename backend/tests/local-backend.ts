// A throwaway local backend service (cluster and gateway, through
// backend/serve.sh) on a free loopback port, for test set-ups and benchmarks.
// The caller hands in the gateway binary and the settings that differ.
// The shell's tests load it too (through tests/shell/typescript-hooks.mjs).
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { LocalPublishableKey } from '../../web/backend/local';

/** The key the bundle has compiled in, so the page under test is let in. */
export const PUBLISHABLE_KEY = LocalPublishableKey;
const root = resolve(import.meta.dirname, '../..');

/** The test build's gateway, unless $QUILLET_GATEWAY names another. */
export const testGateway = (): string =>
  resolve(root, process.env.QUILLET_GATEWAY ?? 'build/test/backend/gateway/quillet-gateway');

/** What the test suites run with on top of their own settings. */
export const TestSettings: Readonly<Record<string, string>> = {
  QUILLET_PUBLISHABLE_KEY: PUBLISHABLE_KEY,
  // Suites read confirmation and reset links from the mailbox, and sign in
  // through the stand-in provider pages.
  QUILLET_DEV_MAILBOX: 'on',
  QUILLET_STAND_IN_PROVIDERS: 'on',
  // Fast hashes, no sign-in limit and no limit on mail to one address (the
  // suites sign up and reset one address within a minute) for the suites;
  // the limits have tests of their own on an extra gateway.
  QUILLET_BCRYPT_COST: '4',
  QUILLET_SIGNIN_PER_MIN: '1000000',
  QUILLET_MAIL_INTERVAL_SECONDS: '0',
  QUILLET_ANON_REPORTS_PER_MIN: '1000000',
  // The push checks' fake push service listens on loopback http; a short
  // round keeps their waits short.
  QUILLET_PUSH_ALLOW_LOOPBACK_HTTP: 'on',
  QUILLET_PUSH_INTERVAL_MS: '200',
};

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

export function waitHealthy(url: string, child: ChildProcess, log: () => string, ms = 90_000): Promise<void> {
  return waitAnswering(`${url}/health`, child, log, ms);
}

/** Waits until a GET of `address` succeeds, failing early when the service exits. */
async function waitAnswering(address: string, child: ChildProcess, log: () => string, ms = 90_000): Promise<void> {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    if (child.exitCode !== null) throw new Error(`the backend exited early:\n${log()}`);
    try {
      const r = await fetch(address);
      if (r.ok) return;
    } catch {
      // not up yet
    }
    await new Promise((r) => setTimeout(r, 150));
  }
  throw new Error(`the backend did not come up at ${address}:\n${log()}`);
}

export interface LocalBackendOptions {
  /** The gateway binary serve.sh runs. */
  gateway: string;
  /** QUILLET_* settings, on top of the environment. */
  settings: Record<string, string>;
  /** A throwaway cluster that trades durability for speed (serve.sh --fast). */
  fast: boolean;
  /** Start of the data folder's name; short, as the cluster's Unix socket lives inside it. */
  prefix: string;
  /**
   * The gateway's port, a free one when not given. A fixed one is only for a
   * caller inside a private network namespace (scripts/netns-test.sh) whose
   * program has the address compiled in.
   */
  port?: number;
  /** Also serves a built front end as the web edition (serve.sh --web), on `port` or a free one. */
  web?: { dist: string; port?: number };
}

export interface LocalBackend {
  url: string;
  dataDir: string;
  /** The web edition's origin, when one was asked for; its download server's files go in `dataDir`/downloads. */
  webOrigin?: string;
  /** Stops the service (serve.sh stops the gateway, then the cluster) and removes its data. */
  stop(): Promise<void>;
}

/** Starts the service and waits until it answers; on failure nothing is left running. */
export async function startLocalBackend(options: LocalBackendOptions): Promise<LocalBackend> {
  const dataDir = mkdtempSync(join(tmpdir(), options.prefix));
  const port = options.port ?? (await freePort());
  const webPort = options.web ? (options.web.port ?? (await freePort())) : null;
  let output = '';
  const child = spawn(
    join(root, 'backend/serve.sh'),
    [
      ...['--data', dataDir, '--port', String(port)],
      ...(options.fast ? ['--fast'] : []),
      ...(options.web ? ['--web', options.web.dist, '--web-port', String(webPort)] : []),
    ],
    {
      env: { ...process.env, QUILLET_GATEWAY: options.gateway, ...options.settings },
      stdio: ['ignore', 'pipe', 'pipe'],
    },
  );
  child.stdout!.on('data', (d) => (output += d));
  child.stderr!.on('data', (d) => (output += d));
  const url = `http://127.0.0.1:${port}`;
  const webOrigin = webPort === null ? undefined : `http://127.0.0.1:${webPort}`;
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      const exited = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      await exited;
    }
    rmSync(dataDir, { recursive: true, force: true });
  };
  try {
    await waitHealthy(url, child, () => output);
    if (webOrigin) await waitAnswering(`${webOrigin}/`, child, () => output);
  } catch (e) {
    await stop();
    throw e;
  }
  return { url, dataDir, webOrigin, stop };
}
