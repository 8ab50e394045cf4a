// The real web-edition server (backend/site) over a built front end, on a
// free loopback port, for browser tests that need the page served the way
// users get it.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

export interface WebEdition {
  /** Origin of the server, without a trailing slash. */
  origin: string;
  pid: number;
  close(): Promise<void>;
}

export interface WebEditionOptions {
  /** A command the server is started through, e.g. prlimit's. */
  launcher?: string[];
  /** Settings besides this process's environment. */
  env?: Record<string, string>;
}

const root = path.resolve(__dirname, '../..');

/** The server binary: $QUILLET_SITE, else the test build's. */
export function siteBinary(): string {
  return path.resolve(root, process.env.QUILLET_SITE ?? 'build/test/backend/site/quillet-site');
}

/** Serves `dist` (default: the repository's dist/) until close() is called. */
export async function startWebEdition(
  dist = path.join(root, 'dist'),
  { launcher = [], env = {} }: WebEditionOptions = {},
): Promise<WebEdition> {
  const binary = siteBinary();
  if (!fs.existsSync(binary)) throw new Error(`no web edition server at ${binary}: run make build-test first`);
  const command = [...launcher, binary, '--root', dist, '--host', '127.0.0.1', '--port', '0'];
  const child = spawn(command[0], command.slice(1), {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, ...env },
  });
  let log = '';
  child.stderr.on('data', (d) => (log += d));
  // The first line on standard output is the address it listens on.
  const origin = await new Promise<string>((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const line = out.indexOf('\n');
      if (line >= 0) resolve(out.slice(0, line).trim());
    });
    child.once('exit', (code) => reject(new Error(`the web edition server exited (${code}): ${log}`)));
    child.once('error', reject);
  });
  return {
    origin,
    pid: child.pid!,
    close: () =>
      new Promise<void>((resolve) => {
        if (child.exitCode !== null) return resolve();
        child.once('exit', () => resolve());
        child.kill('SIGTERM');
      }),
  };
}
