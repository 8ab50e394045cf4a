// Helpers for the protocol suites: clients of the pinned library against the
// gateway that global-setup.ts started, the development mailbox, and extra
// gateways with other settings.
import { spawn, execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { join, resolve } from 'node:path';
import { createClient, type Session, type SupabaseClient } from '@supabase/supabase-js';
import WebSocket from 'ws';
import { inject } from 'vitest';
import { TestSettings, freePort, waitHealthy } from '../local-backend';

export const PASSWORD = 'pw-12345678';
const root = resolve(__dirname, '../../..');

export const backendUrl = () => inject('backendUrl');
export const publishableKey = () => inject('publishableKey');

export function newClient(
  url = backendUrl(),
  flowType: 'pkce' | 'implicit' = 'pkce',
  headers: Record<string, string> = {},
): SupabaseClient {
  return createClient(url, publishableKey(), {
    auth: { flowType, autoRefreshToken: false, persistSession: true, detectSessionInUrl: false },
    global: { headers },
    // Node 20 has no global WebSocket.
    realtime: { transport: WebSocket as unknown as typeof globalThis.WebSocket },
  });
}

export const uniqueEmail = (tag: string) => `${tag}-${randomUUID().slice(0, 8)}@example.com`;

export interface Mail {
  to: string;
  subject: string;
  text: string;
  link: string;
  type: string;
}

export async function mailsTo(email: string, url = backendUrl()): Promise<Mail[]> {
  const r = await fetch(`${url}/_dev/mailbox?to=${encodeURIComponent(email)}`);
  if (!r.ok) throw new Error(`mailbox: ${r.status}`);
  return (await r.json()) as Mail[];
}

// The token of the newest mail of `type` to `email`, read from its link,
// once there are at least `count` of them (mail is sent after the answer).
export async function linkToken(email: string, type: string, count = 1): Promise<{ link: URL; token: string }> {
  const until = Date.now() + 10_000;
  for (;;) {
    const mails = (await mailsTo(email)).filter((m) => m.type === type);
    if (mails.length >= count) {
      const link = new URL(mails.at(-1)!.link);
      return { link, token: link.searchParams.get('token_hash') ?? '' };
    }
    if (Date.now() > until) throw new Error(`no ${type} mail number ${count} to ${email}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export interface SignedIn {
  client: SupabaseClient;
  session: Session;
  userId: string;
  email: string;
}

// A new confirmed account, signed in on its own client.
export async function signedInUser(tag: string): Promise<SignedIn> {
  const email = uniqueEmail(tag);
  const client = newClient();
  const up = await client.auth.signUp({ email, password: PASSWORD });
  if (up.error) throw up.error;
  const { token } = await linkToken(email, 'signup');
  const { data, error } = await client.auth.verifyOtp({ token_hash: token, type: 'signup' });
  if (error || !data.session) throw error ?? new Error('no session after confirming');
  return { client, session: data.session, userId: data.session.user.id, email };
}

// The test cluster's psql (as its superuser), for holding locks and peeking.
export const psqlCommand = (): [string, string[]] => [
  join(root, 'backend/scripts/cluster.sh'),
  ['psql', join(inject('backendData'), 'pg'), '-qAt', '-v', 'ON_ERROR_STOP=1'],
];

// How many database sessions wait for a lock right now.
export function lockWaiters(): number {
  const [cluster, psql] = psqlCommand();
  return Number(
    execFileSync(cluster, [...psql, '-c', "select count(*) from pg_stat_activity where wait_event_type = 'Lock'"]),
  );
}

// fetch against the gateway with the key and, optionally, a bearer.
export function raw(path: string, init: RequestInit & { bearer?: string } = {}): Promise<Response> {
  const headers = new Headers(init.headers);
  headers.set('apikey', publishableKey());
  headers.set('authorization', `Bearer ${init.bearer ?? publishableKey()}`);
  if (init.body && !headers.has('content-type')) headers.set('content-type', 'application/json');
  return fetch(`${backendUrl()}${path}`, { ...init, headers });
}

// Another gateway on the same cluster with extra settings (QUILLET_* names);
// a setting given as undefined is left out, so the gateway's default applies.
// `launcher` is a command that execs the gateway (e.g. prlimit with limits);
// `onOutput` hears its log as it is written.
export async function startExtraGateway(
  env: Record<string, string | undefined>,
  launcher: string[] = [],
  onOutput?: (text: string) => void,
): Promise<{ url: string; pid: number; stop: () => Promise<void>; kill: () => Promise<void> }> {
  const data = inject('backendData');
  const cluster = join(root, 'backend/scripts/cluster.sh');
  const conninfo = (role: string) =>
    execFileSync(cluster, ['conninfo', join(data, 'pg'), role])
      .toString()
      .trim();
  const port = await freePort();
  let output = '';
  const settings: Record<string, string | undefined> = {
    ...process.env,
    QUILLET_DATA: data,
    QUILLET_JWT_SECRET_FILE: join(data, 'jwt-secret'),
    QUILLET_DB_REST: conninfo('authenticator'),
    QUILLET_DB_AUTH: conninfo('auth_admin'),
    QUILLET_PUBLISHABLE_KEY: publishableKey(),
    QUILLET_BCRYPT_COST: '4',
    QUILLET_DEV_MAILBOX: 'on',
    QUILLET_STAND_IN_PROVIDERS: 'on',
    // The sign-in and mail counters are shared with every gateway of the
    // cluster: the suites' own limits, unless a suite sets others.
    QUILLET_SIGNIN_PER_MIN: TestSettings.QUILLET_SIGNIN_PER_MIN,
    QUILLET_MAIL_INTERVAL_SECONDS: TestSettings.QUILLET_MAIL_INTERVAL_SECONDS,
    ...env,
  };
  for (const [k, v] of Object.entries(settings)) if (v === undefined) delete settings[k];
  const command = [...launcher, inject('gatewayBinary'), '--host', '127.0.0.1', '--port', String(port)];
  const child = spawn(command[0], command.slice(1), {
    env: settings as NodeJS.ProcessEnv,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  child.stderr!.on('data', (d) => {
    output += d;
    onOutput?.(String(d));
  });
  const url = `http://127.0.0.1:${port}`;
  await waitHealthy(url, child, () => output, 20_000);
  const end = async (signal: NodeJS.Signals) => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const exited = new Promise((r) => child.once('exit', r));
    child.kill(signal);
    await exited;
  };
  return {
    url,
    pid: child.pid!,
    stop: () => end('SIGTERM'),
    // No chance to finish anything: what a crash or a pulled plug does.
    kill: () => end('SIGKILL'),
  };
}
