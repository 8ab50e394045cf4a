// Limits on sign-in, sign-up and mail as several gateways behind a load
// balancer keep them: counted in the database, per client address as the
// trusted proxy forwards it, and per account address whether or not it has
// an account.
import { execFileSync } from 'node:child_process';
import { randomInt } from 'node:crypto';
import { join, resolve } from 'node:path';
import type { SupabaseClient } from '@supabase/supabase-js';
import { afterAll, beforeAll, describe, expect, it, inject } from 'vitest';
import { PASSWORD, mailsTo, newClient, signedInUser, startExtraGateway, uniqueEmail } from './backend';

type Gateway = Awaited<ReturnType<typeof startExtraGateway>>;

// Two gateways behind a "balancer" on loopback, and one that trusts no proxy.
let left: Gateway, right: Gateway, plain: Gateway;

beforeAll(async () => {
  const limits = { QUILLET_SIGNIN_PER_MIN: '3', QUILLET_MAIL_INTERVAL_SECONDS: '60' };
  const behindBalancer = { ...limits, QUILLET_TRUSTED_PROXIES: '127.0.0.1' };
  [left, right, plain] = await Promise.all([
    startExtraGateway(behindBalancer),
    startExtraGateway(behindBalancer),
    startExtraGateway(limits),
  ]);
});

afterAll(async () => {
  await Promise.all([left, right, plain].map((g) => g?.stop()));
});

// A client whose requests the balancer forwards for `address`.
const clientFrom = (url: string, address: string): SupabaseClient =>
  newClient(url, 'pkce', { 'x-forwarded-for': address });

// An address of the documentation ranges no other test uses.
const someAddress = () => `198.18.${randomInt(256)}.${randomInt(1, 255)}`;

function sql(text: string): string {
  const cluster = resolve(__dirname, '../../scripts/cluster.sh');
  return execFileSync(cluster, ['psql', join(inject('backendData'), 'pg'), '-qAt', '-v', 'ON_ERROR_STOP=1', '-c', text])
    .toString()
    .trim();
}

const signInMessage = async (client: SupabaseClient, email: string, password = 'not-the-password') =>
  (await client.auth.signInWithPassword({ email, password })).error?.message ?? 'signed in';

describe('sign-in attempts per client address', () => {
  it('are counted across gateways, per forwarded address, and a forged header gains nothing', async () => {
    const from = someAddress();
    const messages = [];
    for (let i = 0; i < 4; i++)
      messages.push(await signInMessage(clientFrom(i % 2 ? right.url : left.url, from), uniqueEmail('per-ip')));
    expect(messages).toEqual([
      ...Array(3).fill('Invalid login credentials'),
      'Too many sign-in attempts; try again in a minute',
    ]);
    // Another client behind the same balancer is not held to that count.
    expect(await signInMessage(clientFrom(left.url, someAddress()), uniqueEmail('per-ip'))).toBe(
      'Invalid login credentials',
    );
    // Without a trusted proxy the header is the client's own word: every
    // attempt counts against the connection's address, however it changes.
    const forged = [];
    for (let i = 0; i < 4; i++)
      forged.push(await signInMessage(clientFrom(plain.url, someAddress()), uniqueEmail('forged')));
    expect(forged[3]).toBe('Too many sign-in attempts; try again in a minute');
  });
});

describe('failed sign-ins per account address', () => {
  const blocked = /^Too many failed sign-ins for this address; try again in \d+ seconds?$/;

  it('block the address for a while on every gateway, alike with or without an account, then let the owner in', async () => {
    const { email } = await signedInUser('guessed');
    const unknown = uniqueEmail('guessed-unknown');
    for (const address of [email, unknown]) {
      const answers = [];
      for (let i = 0; i < 5; i++)
        answers.push(await signInMessage(clientFrom(i % 2 ? right.url : left.url, someAddress()), address));
      expect(answers).toEqual(Array(5).fill('Invalid login credentials'));
      // The fifth failure started a block; hold it long enough to look at.
      sql(`update auth.sign_in_failures set blocked_until = now() + interval '30 seconds' where email = '${address}'`);
      expect(await signInMessage(clientFrom(right.url, someAddress()), address, PASSWORD)).toMatch(blocked);
      expect(await signInMessage(clientFrom(left.url, someAddress()), address)).toMatch(blocked);
    }
    // Once the block is over the right password works and clears the count.
    sql(`update auth.sign_in_failures set blocked_until = now() where email = '${email}'`);
    expect(await signInMessage(clientFrom(left.url, someAddress()), email, PASSWORD)).toBe('signed in');
    expect(sql(`select count(*) from auth.sign_in_failures where email = '${email}'`)).toBe('0');
  });

  it('are counted before the password is checked, so parallel guesses get no more tries', async () => {
    const email = uniqueEmail('parallel');
    const answers = await Promise.all(
      Array.from({ length: 16 }, (_, i) =>
        signInMessage(clientFrom(i % 2 ? right.url : left.url, someAddress()), email),
      ),
    );
    const checked = answers.filter((m) => m === 'Invalid login credentials').length;
    expect(checked).toBeGreaterThanOrEqual(5);
    expect(answers.filter((m) => blocked.test(m)).length).toBe(16 - checked);
    expect(checked).toBeLessThan(16);
  });
});

describe('mail to one address', () => {
  it('sends at most one confirmation or reset mail a minute, and answers alike for every address', async () => {
    const { email } = await signedInUser('mailed');
    const unknown = uniqueEmail('mailed-unknown');
    const before = (await mailsTo(email)).length;
    const resets = async (address: string) => {
      const out = [];
      for (let i = 0; i < 3; i++)
        out.push(
          (await clientFrom(left.url, someAddress()).auth.resetPasswordForEmail(address)).error?.message ?? 'sent',
        );
      return out;
    };
    const refusal = 'A mail went to this address less than 60 seconds ago; wait a moment before asking for another';
    expect(await resets(email)).toEqual(['sent', refusal, refusal]);
    expect(await resets(unknown)).toEqual(['sent', refusal, refusal]);
    expect((await mailsTo(email)).length).toBe(before + 1);
    expect(await mailsTo(unknown)).toEqual([]);

    // Sign-ups for a waiting address: one confirmation mail.
    const waiting = uniqueEmail('mailed-signup');
    const signUps = [];
    for (let i = 0; i < 3; i++)
      signUps.push(
        (await clientFrom(right.url, someAddress()).auth.signUp({ email: waiting, password: PASSWORD })).error
          ?.message ?? 'sent',
      );
    expect(signUps).toEqual(['sent', refusal, refusal]);
    expect((await mailsTo(waiting)).length).toBe(1);
  });
});

describe('what one request may cost the database', () => {
  it('holds a signed-out statement to 3 s and a signed-in one to 8 s, as their roles set', async () => {
    sql(`create function public.zz_wait(seconds float8) returns boolean language plpgsql
         as 'begin perform pg_sleep(seconds); return true; end';
         revoke all on function public.zz_wait(float8) from public;
         grant execute on function public.zz_wait(float8) to anon, authenticated`);
    try {
      const { client } = await signedInUser('slow');
      // The gateway learns of the new procedure when a call misses it, at
      // most once a second: another suite's miss may just have used that turn.
      await expect
        .poll(async () => (await client.rpc('zz_wait', { seconds: 0 })).error, { timeout: 10_000 })
        .toBeNull();
      const [signedOut, signedIn] = await Promise.all([
        newClient().rpc('zz_wait', { seconds: 4 }),
        client.rpc('zz_wait', { seconds: 4 }),
      ]);
      expect(signedOut.error?.code).toBe('57014');
      expect(signedIn.error).toBeNull();
      expect(signedIn.data).toBe(true);
    } finally {
      sql('drop function public.zz_wait(float8)');
    }
  });

  it('refuses like patterns past 256 bytes or 8 wildcards, with the bounds in the details', async () => {
    const { client } = await signedInUser('pattern');
    const within = await client.from('tasks').select('id').ilike('title', '*a*b*c*d*e*f*g*');
    expect(within.error).toBeNull();
    for (const pattern of ['*a*b*c*d*e*f*g*h*', 'x'.repeat(257)]) {
      const { error } = await client.from('tasks').select('id').ilike('title', pattern);
      expect(error?.code).toBe('PGRST100');
      expect(error?.details).toBe('like and ilike patterns are limited to 256 bytes and 8 wildcards (* or %)');
    }
  });
});
