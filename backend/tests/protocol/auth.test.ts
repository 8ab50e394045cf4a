// Accounts and sessions through the real client library.
import { spawn } from 'node:child_process';
import { join, resolve } from 'node:path';
import { describe, expect, inject, it } from 'vitest';
import {
  PASSWORD,
  backendUrl,
  linkToken,
  mailsTo,
  newClient,
  publishableKey,
  raw,
  signedInUser,
  startExtraGateway,
  uniqueEmail,
} from './backend';

const cluster = resolve(__dirname, '../../scripts/cluster.sh');

describe('settings', () => {
  it('reports the stand-in providers as on, read with the apikey alone', async () => {
    const r = await fetch(`${backendUrl()}/auth/v1/settings`, { headers: { apikey: publishableKey() } });
    expect(r.status).toBe(200);
    const body = await r.json();
    expect(body.external).toMatchObject({ google: true, azure: true, email: true });
  });

  it('answers CORS preflights for the headers the client sends', async () => {
    const r = await fetch(`${backendUrl()}/rest/v1/tasks`, {
      method: 'OPTIONS',
      headers: {
        origin: 'http://quillet.localhost',
        'access-control-request-method': 'PATCH',
        'access-control-request-headers': 'apikey, authorization, x-client-info, content-type, prefer',
      },
    });
    expect(r.status).toBe(204);
    expect(r.headers.get('access-control-allow-origin')).toBe('*');
    expect(r.headers.get('access-control-allow-methods')).toContain('PATCH');
    expect(r.headers.get('access-control-allow-headers')).toContain('prefer');
    const plain = await fetch(`${backendUrl()}/auth/v1/settings`);
    expect(plain.headers.get('access-control-expose-headers')).toContain('X-Supabase-Api-Version');
  });
});

describe('development mailbox', () => {
  it('gives pages of other origins no way to read it', async () => {
    const origin = 'http://evil.example';
    const get = await fetch(`${backendUrl()}/_dev/mailbox`, { headers: { origin } });
    expect(get.status).toBe(200);
    expect(get.headers.get('access-control-allow-origin')).toBeNull();
    const preflight = await fetch(`${backendUrl()}/_dev/mailbox`, {
      method: 'OPTIONS',
      headers: { origin, 'access-control-request-method': 'GET', 'access-control-request-headers': 'apikey' },
    });
    expect(preflight.headers.get('access-control-allow-origin')).toBeNull();
    expect(preflight.headers.get('access-control-allow-headers')).toBeNull();
  });
});

describe('sign-up with confirmation', () => {
  it('answers no session, mails a link of the page form, and the link signs in once', async () => {
    const email = uniqueEmail('signup');
    const client = newClient();
    const up = await client.auth.signUp({ email: `  ${email.toUpperCase()} `, password: PASSWORD });
    expect(up.error).toBeNull();
    expect(up.data.session).toBeNull();
    expect(up.data.user?.email).toBe(email);

    const early = await client.auth.signInWithPassword({ email, password: PASSWORD });
    expect(early.error?.message).toBe('Email not confirmed');

    const { link, token } = await linkToken(email, 'signup');
    expect(`${link.origin}${link.pathname}`).toBe('http://localhost:1420/');
    expect(link.searchParams.get('type')).toBe('signup');

    const events: string[] = [];
    client.auth.onAuthStateChange((e) => events.push(e));
    const verified = await client.auth.verifyOtp({ token_hash: token, type: 'signup' });
    expect(verified.error).toBeNull();
    expect(verified.data.session?.user.email).toBe(email);
    expect(events).toContain('SIGNED_IN');

    const again = await newClient().auth.verifyOtp({ token_hash: token, type: 'signup' });
    expect(again.error?.message).toBe('Email link is invalid or has expired');
    expect(again.data.session).toBeNull();

    const signIn = await newClient().auth.signInWithPassword({ email, password: PASSWORD });
    expect(signIn.error).toBeNull();
    expect(signIn.data.user?.id).toBe(verified.data.user?.id);
  });

  it('refuses a NUL in any text rather than storing the text cut short', async () => {
    const email = uniqueEmail('nul');
    const r = await raw('/auth/v1/signup', {
      method: 'POST',
      body: JSON.stringify({ email: `${email}\u0000.evil.example`, password: PASSWORD }),
    });
    expect(r.status).toBe(400);
    expect((await r.json()).msg).toMatch(/NUL/);
    expect(await mailsTo(email)).toEqual([]);
    const rpc = await raw('/rest/v1/rpc/report_error', {
      method: 'POST',
      body: JSON.stringify({ p_message: 'a\u0000b', p_stack: null, p_platform: 'web', p_version: '0', p_url: '/' }),
    });
    expect(rpc.status).toBe(400);
  });

  it('refuses bad addresses and short passwords with the message the screen shows', async () => {
    const client = newClient();
    const short = await client.auth.signUp({ email: uniqueEmail('short'), password: '1234567' });
    expect(short.error?.message).toBe('Password should be at least 8 characters.');
    const bad = await client.auth.signUp({ email: 'not-an-address', password: PASSWORD });
    expect(bad.error?.message).toMatch(/email/i);
  });

  it('bounds the user metadata an account keeps, at sign-up and later', async () => {
    const big = { note: 'x'.repeat(5000) };
    const up = await newClient().auth.signUp({
      email: uniqueEmail('meta'),
      password: PASSWORD,
      options: { data: big },
    });
    expect(up.error?.message).toBe('User metadata may hold at most 4096 bytes of JSON');
    const { client } = await signedInUser('meta');
    expect((await client.auth.updateUser({ data: { note: 'x'.repeat(3000) } })).error).toBeNull();
    const more = await client.auth.updateUser({ data: { other: 'y'.repeat(2000) } });
    expect(more.error?.message).toBe('User metadata may hold at most 4096 bytes of JSON');
    expect((await client.auth.getUser()).data.user?.user_metadata).toEqual({ note: 'x'.repeat(3000) });
  });

  it('does not reveal that an address already has an account', async () => {
    const { email } = await signedInUser('taken');
    const before = (await mailsTo(email)).length;
    const again = await newClient().auth.signUp({ email, password: 'another-password' });
    expect(again.error).toBeNull();
    expect(again.data.session).toBeNull();
    expect((await mailsTo(email)).length).toBe(before);
    const old = await newClient().auth.signInWithPassword({ email, password: PASSWORD });
    expect(old.error).toBeNull();
  });

  // Sign-ups for one address, in order; the owner of the mailbox follows one
  // of the mailed links (they look alike). No password may be in force that
  // the follower did not choose.
  const VICTIM = PASSWORD;
  const orders: { name: string; passwords: string[]; keepsPassword?: string }[] = [
    { name: 'victim first', passwords: [VICTIM, 'attackers-password'] },
    { name: 'attacker first', passwords: ['attackers-password', VICTIM] },
    { name: 'several attackers', passwords: ['attacker-one-pw', VICTIM, 'attacker-two-pw'] },
    { name: 'the owner twice', passwords: [VICTIM, VICTIM], keepsPassword: VICTIM },
  ];
  const method = (accessToken: string) =>
    JSON.parse(Buffer.from(accessToken.split('.')[1], 'base64url').toString()).amr[0].method;

  for (const order of orders) {
    it(`leaves no stranger's password in force after a confirmation: ${order.name}`, async () => {
      for (let followed = 0; followed < order.passwords.length; followed++) {
        const email = uniqueEmail('prereg');
        for (const password of order.passwords)
          expect((await newClient().auth.signUp({ email, password })).error).toBeNull();
        const links = (await mailsTo(email)).filter((m) => m.type === 'signup');
        expect(links).toHaveLength(order.passwords.length);
        const token = new URL(links[followed].link).searchParams.get('token_hash')!;

        const page = newClient();
        const confirmed = await page.auth.verifyOtp({ token_hash: token, type: 'signup' });
        expect(confirmed.error).toBeNull();
        const signIn = (password: string) => newClient().auth.signInWithPassword({ email, password });
        if (order.keepsPassword) {
          expect(method(confirmed.data.session!.access_token)).toBe('otp');
          expect((await signIn(order.keepsPassword)).error).toBeNull();
          continue;
        }
        // Whose link it was cannot be told: the follower chooses the password.
        expect(method(confirmed.data.session!.access_token)).toBe('recovery');
        for (const password of new Set(order.passwords))
          expect((await signIn(password)).error?.message).toBe('Invalid login credentials');
        // The other links are void once the address is confirmed.
        for (const other of links.filter((_, i) => i !== followed)) {
          const late = await newClient().auth.verifyOtp({
            token_hash: new URL(other.link).searchParams.get('token_hash')!,
            type: 'signup',
          });
          expect(late.error?.message).toBe('Email link is invalid or has expired');
        }
        expect((await page.auth.updateUser({ password: 'owners-chosen-password' })).error).toBeNull();
        expect((await signIn('owners-chosen-password')).data.user?.id).toBe(confirmed.data.user?.id);
      }
    });
  }

  it('follows a link of an address with several sign-ups into the recovery fragment', async () => {
    const email = uniqueEmail('prereg-get');
    for (const password of ['attackers-password', VICTIM])
      expect((await newClient().auth.signUp({ email, password })).error).toBeNull();
    const { token } = await linkToken(email, 'signup', 2);
    const r = await fetch(`${backendUrl()}/auth/v1/verify?token=${token}&type=signup`, { redirect: 'manual' });
    expect(r.status).toBe(303);
    const frag = new URLSearchParams(new URL(r.headers.get('location')!).hash.slice(1));
    expect(frag.get('type')).toBe('recovery');
  });

  it("answers a waiting account's right and wrong passwords alike", async () => {
    const email = uniqueEmail('waiting');
    expect((await newClient().auth.signUp({ email, password: PASSWORD })).error).toBeNull();
    for (const password of [PASSWORD, 'not-the-password']) {
      const r = await newClient().auth.signInWithPassword({ email, password });
      expect(r.error?.code).toBe('email_not_confirmed');
    }
  });

  it('takes no pending password into an account confirmed by a reset link', async () => {
    const email = uniqueEmail('prereg-reset');
    expect((await newClient().auth.signUp({ email, password: 'squatters-password' })).error).toBeNull();
    const { token: signupLink } = await linkToken(email, 'signup');
    await newClient(backendUrl(), 'implicit').auth.resetPasswordForEmail(email);
    const { token } = await linkToken(email, 'recovery');
    const page = newClient();
    expect((await page.auth.verifyOtp({ token_hash: token, type: 'recovery' })).error).toBeNull();

    const squatter = await newClient().auth.signInWithPassword({ email, password: 'squatters-password' });
    expect(squatter.error?.message).toBe('Invalid login credentials');
    // The sign-up link that was still in the mailbox cannot set it afterwards.
    const late = await newClient().auth.verifyOtp({ token_hash: signupLink, type: 'signup' });
    expect(late.error?.message).toBe('Email link is invalid or has expired');
    expect((await page.auth.updateUser({ password: 'owners-new-password' })).error).toBeNull();
    expect((await newClient().auth.signInWithPassword({ email, password: 'owners-new-password' })).error).toBeNull();
  });

  it('answers a sign-up alike for a new, a waiting and a confirmed address', async () => {
    const { email: confirmed } = await signedInUser('shape');
    const fresh = uniqueEmail('shape-new');
    const answers = async (email: string) => {
      const out = [];
      for (let i = 0; i < 2; i++) {
        const r = await raw('/auth/v1/signup', { method: 'POST', body: JSON.stringify({ email, password: PASSWORD }) });
        expect(r.status).toBe(200);
        out.push((await r.json()) as Record<string, unknown>);
      }
      return out;
    };
    // The first of fresh's answers is a new account, the second one waiting for its link.
    const [newOne, waiting] = await answers(fresh);
    const [known, knownAgain] = await answers(confirmed);
    const shape = (u: Record<string, unknown>) =>
      Object.fromEntries(
        Object.entries(u).map(([k, v]) => [k, ['id', 'email', 'created_at', 'updated_at'].includes(k) ? typeof v : v]),
      );
    expect(shape(known)).toEqual(shape(newOne));
    expect(shape(waiting)).toEqual(shape(newOne));
    expect(typeof newOne.created_at).toBe('string');
    expect(waiting.id).toBe(newOne.id);
    expect(knownAgain.id).toBe(known.id);
  });

  it('signs up straight into a session when confirmation is off', async () => {
    const gw = await startExtraGateway({ QUILLET_EMAIL_CONFIRMATION: 'off' });
    try {
      const email = uniqueEmail('noconfirm');
      const up = await newClient(gw.url).auth.signUp({ email, password: PASSWORD });
      expect(up.error).toBeNull();
      expect(up.data.session?.user.email).toBe(email);
      const dup = await newClient(gw.url).auth.signUp({ email, password: PASSWORD });
      expect(dup.error?.message).toBe('User already registered');
    } finally {
      await gw.stop();
    }
  });
});

describe('addresses in any letter case', () => {
  it('takes an address with capitals outside ASCII as typed, in any case, everywhere', async () => {
    const tag = uniqueEmail('x').slice(2, 10);
    const typed = `Ünal-Øre-${tag}@Example.com`;
    const stored = typed.toLowerCase();
    expect((await newClient().auth.signUp({ email: typed, password: PASSWORD })).error).toBeNull();
    const { token } = await linkToken(stored, 'signup');
    const confirmed = await newClient().auth.verifyOtp({ token_hash: token, type: 'signup' });
    expect(confirmed.data.user?.email).toBe(stored);

    for (const email of [typed, stored, typed.toUpperCase()]) {
      const r = await newClient().auth.signInWithPassword({ email, password: PASSWORD });
      expect(r.error).toBeNull();
      expect(r.data.user?.id).toBe(confirmed.data.user?.id);
    }
    // A second sign-up answers as every other sign-up does.
    const again = await raw('/auth/v1/signup', {
      method: 'POST',
      body: JSON.stringify({ email: typed.toUpperCase(), password: PASSWORD }),
    });
    expect(again.status).toBe(200);
    expect((await again.json()).email).toBe(stored);
    // Reset mail and invitations find the account under any case too.
    expect(
      (await newClient(backendUrl(), 'implicit').auth.resetPasswordForEmail(typed.toUpperCase())).error,
    ).toBeNull();
    await linkToken(stored, 'recovery');
    const owner = await signedInUser('case-owner');
    const list = crypto.randomUUID();
    const at = new Date().toISOString();
    expect(
      (
        await owner.client
          .from('lists')
          .insert({ id: list, owner_id: owner.userId, name: 'Shared', position: 1, updated_at: at })
      ).error,
    ).toBeNull();
    const shared = await owner.client.rpc('share_list', { p_list: list, p_email: typed, p_role: 'editor' });
    expect(shared.error).toBeNull();
    expect(shared.data).not.toBeNull();
  });
});

describe('password sign-in, refresh and sign-out', () => {
  it('refuses wrong passwords and unknown addresses alike', async () => {
    const { email } = await signedInUser('wrongpw');
    for (const attempt of [
      { email, password: 'not-the-password' },
      { email: uniqueEmail('nobody'), password: PASSWORD },
    ]) {
      const r = await newClient().auth.signInWithPassword(attempt);
      expect(r.error?.message).toBe('Invalid login credentials');
      expect(r.error?.code).toBe('invalid_credentials');
    }
  });

  it('issues an HS256 access token with the claims the database reads', async () => {
    const { session, userId, email } = await signedInUser('claims');
    const [header, payload] = session.access_token
      .split('.')
      .slice(0, 2)
      .map((p) => JSON.parse(Buffer.from(p, 'base64url').toString()));
    expect(header.alg).toBe('HS256');
    expect(payload).toMatchObject({ sub: userId, role: 'authenticated', email, aud: 'authenticated' });
    expect(payload.exp).toBe(session.expires_at);
    expect(typeof payload.session_id).toBe('string');
  });

  it('rotates refresh tokens; a reused one still works for a moment, then ends the session', async () => {
    const { client, session } = await signedInUser('refresh');
    const first = await client.auth.refreshSession();
    expect(first.error).toBeNull();
    expect(first.data.session?.refresh_token).not.toBe(session.refresh_token);
    expect(first.data.session?.user.id).toBe(session.user.id);

    // A second window refreshing with the same token at the same moment.
    const sibling = await raw('/auth/v1/token?grant_type=refresh_token', {
      method: 'POST',
      body: JSON.stringify({ refresh_token: session.refresh_token }),
    });
    expect(sibling.status).toBe(200);
    // ... gets the session's current token, not a token of its own.
    expect((await sibling.json()).refresh_token).toBe(first.data.session?.refresh_token);

    const gw = await startExtraGateway({ QUILLET_REFRESH_REUSE_SECONDS: '0' });
    try {
      const reuse = await fetch(`${gw.url}/auth/v1/token?grant_type=refresh_token`, {
        method: 'POST',
        headers: { apikey: publishableKey(), 'content-type': 'application/json' },
        body: JSON.stringify({ refresh_token: session.refresh_token }),
      });
      expect(reuse.status).toBe(400);
      expect((await reuse.json()).code).toBe('refresh_token_already_used');
    } finally {
      await gw.stop();
    }
    // Reuse past the grace period ended the whole session.
    const after = await client.auth.refreshSession();
    expect(after.error?.message).toMatch(/Refresh Token/);
  });

  it('answers parallel refreshes of one token with one live token', async () => {
    const { session } = await signedInUser('refresh-parallel');
    const refresh = () =>
      raw('/auth/v1/token?grant_type=refresh_token', {
        method: 'POST',
        body: JSON.stringify({ refresh_token: session.refresh_token }),
      }).then(async (r) => ({ status: r.status, body: await r.json() }));
    const answers = await Promise.all(Array.from({ length: 20 }, refresh));
    expect(answers.map((a) => a.status)).toEqual(answers.map(() => 200));
    const tokens = new Set(answers.map((a) => a.body.refresh_token));
    expect(tokens.size).toBe(1);
    // Reused again later within the grace period, after the current token
    // itself was rotated: still the current one.
    const [current] = tokens;
    const next = await raw('/auth/v1/token?grant_type=refresh_token', {
      method: 'POST',
      body: JSON.stringify({ refresh_token: current }),
    }).then((r) => r.json());
    expect(next.refresh_token).not.toBe(current);
    expect((await refresh()).body.refresh_token).toBe(next.refresh_token);
  });

  it('signs out with 204; the session then no longer reads the user or refreshes', async () => {
    const { client, session } = await signedInUser('signout');
    const user = await client.auth.getUser();
    expect(user.data.user?.id).toBe(session.user.id);
    const out = await client.auth.signOut();
    expect(out.error).toBeNull();
    const stale = await raw('/auth/v1/user', { bearer: session.access_token });
    expect(stale.status).toBe(403);
    expect((await stale.json()).code).toBe('session_not_found');
    const refresh = await raw('/auth/v1/token?grant_type=refresh_token', {
      method: 'POST',
      body: JSON.stringify({ refresh_token: session.refresh_token }),
    });
    expect(refresh.status).toBe(400);
    expect((await refresh.json()).code).toBe('refresh_token_not_found');
  });

  it('answers 401 to a sign-out with a dead token, so the client still drops it', async () => {
    const r = await raw('/auth/v1/logout?scope=global', { method: 'POST', bearer: 'e30.e30.e30' });
    expect(r.status).toBe(401);
  });
});

describe('password change and reset', () => {
  it('updates the password; weak or unchanged passwords are refused with a message', async () => {
    const { client, email } = await signedInUser('change');
    const weak = await client.auth.updateUser({ password: 'short' });
    expect(weak.error?.message).toBe('Password should be at least 8 characters.');
    const same = await client.auth.updateUser({ password: PASSWORD });
    expect(same.error?.message).toMatch(/different/);
    const ok = await client.auth.updateUser({ password: 'a-brand-new-password' });
    expect(ok.error).toBeNull();
    expect((await newClient().auth.signInWithPassword({ email, password: PASSWORD })).error).not.toBeNull();
    expect((await newClient().auth.signInWithPassword({ email, password: 'a-brand-new-password' })).error).toBeNull();
  });

  it('ends the other sessions of the account when the password changes, and keeps the one that changed it', async () => {
    const { client, email } = await signedInUser('sessions');
    const other = newClient();
    expect((await other.auth.signInWithPassword({ email, password: PASSWORD })).error).toBeNull();
    expect((await other.auth.refreshSession()).error).toBeNull();

    // A profile change without a password ends nothing.
    expect((await client.auth.updateUser({ data: { full_name: 'A' } })).error).toBeNull();
    expect((await other.auth.refreshSession()).error).toBeNull();

    expect((await client.auth.updateUser({ password: 'a-changed-password' })).error).toBeNull();
    const ended = await other.auth.refreshSession();
    expect(ended.error?.message).toMatch(/Refresh Token/);
    expect((await client.auth.refreshSession()).error).toBeNull();
    expect((await client.auth.getUser()).data.user?.email).toBe(email);
  });

  it('mails a recovery link that verifies into PASSWORD_RECOVERY', async () => {
    const { email } = await signedInUser('recover');
    const throwaway = newClient(backendUrl(), 'implicit');
    const sent = await throwaway.auth.resetPasswordForEmail(email, { redirectTo: 'http://localhost:1420' });
    expect(sent).toEqual({ data: {}, error: null });
    const { link, token } = await linkToken(email, 'recovery');
    expect(link.searchParams.get('type')).toBe('recovery');

    const page = newClient();
    const events: string[] = [];
    page.auth.onAuthStateChange((e) => events.push(e));
    const v = await page.auth.verifyOtp({ token_hash: token, type: 'recovery' });
    expect(v.error).toBeNull();
    expect(events).toContain('PASSWORD_RECOVERY');
    expect((await page.auth.updateUser({ password: 'after-the-reset' })).error).toBeNull();
  });

  it('answers an unknown address like a known one, and sends nothing', async () => {
    const email = uniqueEmail('ghost');
    const r = await newClient(backendUrl(), 'implicit').auth.resetPasswordForEmail(email);
    expect(r.error).toBeNull();
    // Mail goes out in the order asked for: once a later one has gone, the
    // unknown address's would have.
    const { email: known } = await signedInUser('ghost-known');
    expect((await newClient(backendUrl(), 'implicit').auth.resetPasswordForEmail(known)).error).toBeNull();
    await linkToken(known, 'recovery');
    expect(await mailsTo(email)).toEqual([]);
  });

  it('answers a reset request before looking up the address or mailing it', async () => {
    const { email } = await signedInUser('reset-offpath');
    // The account's row is held by another transaction: finding and linking
    // the account waits for it, the answer must not.
    const psql = spawn(cluster, ['psql', join(inject('backendData'), 'pg'), '-qAt', '-v', 'ON_ERROR_STOP=1'], {
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    const locked = new Promise<void>((resolve) =>
      psql.stdout.on('data', (d) => String(d).includes('held') && resolve()),
    );
    psql.stdin.write(`begin; select 'held' from auth.users where email = '${email}' for update;\n`);
    await locked;
    try {
      const r = await newClient(backendUrl(), 'implicit').auth.resetPasswordForEmail(email);
      expect(r.error).toBeNull();
      expect(await mailsTo(email).then((m) => m.filter((x) => x.type === 'recovery'))).toEqual([]);
    } finally {
      psql.stdin.end('commit;\n');
    }
    await linkToken(email, 'recovery');
  });

  it('redirects a followed link with the implicit fragment, and an expired one with the error fragment', async () => {
    const { email } = await signedInUser('fragment');
    await newClient(backendUrl(), 'implicit').auth.resetPasswordForEmail(email, {
      redirectTo: 'http://localhost:5173',
    });
    const { token } = await linkToken(email, 'recovery');
    const follow = (t: string, to: string) =>
      fetch(`${backendUrl()}/auth/v1/verify?token=${t}&type=recovery&redirect_to=${encodeURIComponent(to)}`, {
        redirect: 'manual',
      });
    const r = await follow(token, 'http://localhost:5173/');
    expect(r.status).toBe(303);
    const to = new URL(r.headers.get('location')!);
    expect(to.origin).toBe('http://localhost:5173');
    const frag = new URLSearchParams(to.hash.slice(1));
    expect(frag.get('type')).toBe('recovery');
    const page = newClient();
    const set = await page.auth.setSession({
      access_token: frag.get('access_token')!,
      refresh_token: frag.get('refresh_token')!,
    });
    expect(set.error).toBeNull();
    expect(set.data.user?.email).toBe(email);

    const used = await follow(token, 'http://localhost:5173/');
    const err = new URLSearchParams(new URL(used.headers.get('location')!).hash.slice(1));
    expect(err.get('error_code')).toBe('otp_expired');
    expect(err.get('error_description')).toBe('Email link is invalid or has expired');

    // A stranger's page never receives the tokens.
    const evil = await follow('whatever', 'https://evil.example/steal');
    expect(new URL(evil.headers.get('location')!).origin).toBe('http://localhost:1420');
  });
});

describe('provider sign-in through the stand-in page (PKCE)', () => {
  // Opens the stand-in page of a sign-in begun at `authorizeUrl`; `submit`
  // posts an address to it as the page's form does.
  async function openStandIn(authorizeUrl: string) {
    const start = await fetch(authorizeUrl, { redirect: 'manual' });
    expect(start.status).toBe(302);
    const pageUrl = new URL(start.headers.get('location')!);
    const page = await fetch(pageUrl);
    expect(page.headers.get('content-type')).toContain('text/html');
    expect(await page.text()).toContain('<form');
    const submit = (email: string, state = pageUrl.searchParams.get('state')!) =>
      fetch(pageUrl.origin + pageUrl.pathname, {
        method: 'POST',
        redirect: 'manual',
        headers: { 'content-type': 'application/x-www-form-urlencoded' },
        body: new URLSearchParams({ state, email, action: 'continue' }),
      });
    return { pageUrl, submit };
  }

  async function throughStandIn(authorizeUrl: string, email: string): Promise<URL> {
    const done = await (await openStandIn(authorizeUrl)).submit(email);
    expect(done.status).toBe(303);
    return new URL(done.headers.get('location')!);
  }

  const authorizeUrl = async (client = newClient()) => {
    const { data, error } = await client.auth.signInWithOAuth({
      provider: 'google',
      options: { redirectTo: 'quillet://auth-callback', skipBrowserRedirect: true },
    });
    expect(error).toBeNull();
    return data.url!;
  };

  it('is off unless the settings turn it on', async () => {
    const gw = await startExtraGateway({ QUILLET_STAND_IN_PROVIDERS: undefined });
    try {
      const settings = await (await fetch(`${gw.url}/auth/v1/settings`)).json();
      expect(settings.external).toMatchObject({ google: false, azure: false, email: true });
      const { data } = await newClient(gw.url).auth.signInWithOAuth({
        provider: 'google',
        options: { redirectTo: 'quillet://auth-callback', skipBrowserRedirect: true },
      });
      const start = await fetch(data.url!, { redirect: 'manual' });
      expect(start.status).toBe(400);
      expect((await start.json()).msg).toMatch(/not enabled/);
      expect((await fetch(`${gw.url}/auth/v1/stand-in/google?state=x`)).status).toBe(404);
    } finally {
      await gw.stop();
    }
  });

  it('never signs in to or confirms a password account, and lets the same flow go on with another address', async () => {
    const confirmed = await signedInUser('standin-pw');
    const pending = uniqueEmail('standin-pending');
    expect((await newClient().auth.signUp({ email: pending, password: PASSWORD })).error).toBeNull();

    const { submit } = await openStandIn(await authorizeUrl());
    for (const email of [confirmed.email, pending.toUpperCase()]) {
      const refused = await submit(email);
      expect(refused.status).toBe(200);
      expect(await refused.text()).toContain('signs in with a password');
    }
    const early = await newClient().auth.signInWithPassword({ email: pending, password: PASSWORD });
    expect(early.error?.message).toBe('Email not confirmed');

    const other = uniqueEmail('standin-other');
    const done = await submit(other);
    expect(done.status).toBe(303);
    const code = new URL(done.headers.get('location')!).searchParams.get('code');
    expect(code).toBeTruthy();
  });

  it('completes the desktop flow: deep link with a code, exchanged once for a session', async () => {
    const client = newClient();
    const { data, error } = await client.auth.signInWithOAuth({
      provider: 'azure',
      options: { scopes: 'email', redirectTo: 'quillet://auth-callback', skipBrowserRedirect: true },
    });
    expect(error).toBeNull();
    const email = uniqueEmail('azure');
    const back = await throughStandIn(data.url!, email);
    expect(back.href.startsWith('quillet://auth-callback?code=')).toBe(true);
    const code = back.searchParams.get('code')!;

    const events: string[] = [];
    client.auth.onAuthStateChange((e) => events.push(e));
    const ex = await client.auth.exchangeCodeForSession(code);
    expect(ex.error).toBeNull();
    expect(ex.data.session?.user.email).toBe(email);
    expect(events).toContain('SIGNED_IN');

    const replay = await raw('/auth/v1/token?grant_type=pkce', {
      method: 'POST',
      body: JSON.stringify({ auth_code: code, code_verifier: 'x'.repeat(56) }),
    });
    expect(replay.status).toBe(404);
  });

  it('burns a code presented with the wrong verifier', async () => {
    const client = newClient();
    const { data } = await client.auth.signInWithOAuth({
      provider: 'google',
      options: { redirectTo: 'http://localhost:1420', skipBrowserRedirect: true },
    });
    const back = await throughStandIn(data.url!, uniqueEmail('google'));
    expect(back.origin).toBe('http://localhost:1420');
    const code = back.searchParams.get('code')!;
    const wrong = await raw('/auth/v1/token?grant_type=pkce', {
      method: 'POST',
      body: JSON.stringify({ auth_code: code, code_verifier: 'f'.repeat(112) }),
    });
    expect(wrong.status).toBe(400);
    expect((await wrong.json()).code).toBe('bad_code_verifier');
    const right = await client.auth.exchangeCodeForSession(code);
    expect(right.error).not.toBeNull();
  });

  it('refuses unknown providers and flows without a challenge', async () => {
    for (const q of ['provider=github&code_challenge=' + 'a'.repeat(43), 'provider=google']) {
      const r = await fetch(`${backendUrl()}/auth/v1/authorize?${q}`, { redirect: 'manual' });
      expect(r.status).toBe(400);
      expect((await r.json()).msg).toBeTruthy();
    }
  });
});
