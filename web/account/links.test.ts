// The links that sign a user in: the shell's provider return, the recovery
// fragment and the e-mail link's query, against fakes of the client, the
// address and the shell's deep-link API.
import { describe, expect, it, vi } from 'vitest';
import { authCallbackCode, choosesPassword, createLinks, type DeepLinkApi, type LinkDeps } from './links';

// An unsigned token whose payload carries `claims`, as the page reads it.
const token = (claims: unknown) => `h.${Buffer.from(JSON.stringify(claims)).toString('base64url')}.s`;

function harness(address: string, options: { isShell?: boolean } = {}) {
  const url = new URL(address, 'http://127.0.0.1:1420');
  const log: string[] = [];
  const location = { hash: url.hash, pathname: url.pathname, search: url.search };
  let later: ((links: string[]) => void) | null = null;
  let startUp: string[] | null = null;
  const exchange = vi.fn(async (code: string) => void log.push(`exchange ${code}`));
  const deps: LinkDeps = {
    auth: {
      exchangeCodeForSession: exchange,
      setSession: vi.fn(async () => ({ error: null as unknown })),
      verifyOtp: vi.fn(async () => ({
        data: {
          session: {
            access_token: token({ amr: [{ method: 'otp' }] }),
            user: { id: 'u1', email: 'ada@example.com' },
          } as never,
        },
        error: null as unknown,
      })),
    },
    isShell: options.isShell ?? false,
    loadDeepLinks: async (): Promise<DeepLinkApi> => ({
      getCurrent: async () => startUp,
      onOpenUrl: async (handler) => {
        log.push('subscribed');
        later = handler;
      },
    }),
    location,
    history: {
      replaceState: (_state, _unused, to) => {
        log.push(`address ${String(to)}`);
        const next = new URL(String(to), url);
        Object.assign(location, { hash: next.hash, pathname: next.pathname, search: next.search });
      },
    },
    acceptSignedInUser: (id, email) => void log.push(`accept ${id} ${email}`),
    showExpiredNotice: () => void log.push('expired notice'),
    openRecovery: () => void log.push('recovery form'),
  };
  return {
    links: createLinks(deps),
    deps,
    log,
    location,
    setStartUp: (links: string[] | null) => (startUp = links),
    handOver: (links: string[]) => later!(links),
  };
}

describe('authCallbackCode', () => {
  it.each([
    ['quillet://auth-callback?code=abc', 'abc'],
    ['quillet://auth-callback/?code=a%20b&state=1', 'a b'],
    ['quillet://auth-callback?state=1', null],
    ['quillet://auth-callback?code=', null],
    ['quillet://open?code=abc', null],
    ['https://auth-callback?code=abc', null],
  ])('reads %s as %s', (link, code) => {
    expect(authCallbackCode(link)).toBe(code);
  });
});

describe('initDeepLinkAuth', () => {
  it('exchanges the start-up link before it listens, then each handed-over link', async () => {
    const h = harness('/', { isShell: true });
    h.setStartUp(['quillet://open', 'quillet://auth-callback?code=first']);
    await h.links.initDeepLinkAuth();
    expect(h.log).toEqual(['exchange first', 'subscribed']);
    h.handOver(['quillet://auth-callback?code=second', 'quillet://auth-callback?nothing=1']);
    await Promise.resolve();
    expect(h.log).toEqual(['exchange first', 'subscribed', 'exchange second']);
  });

  it('listens also when no link started the program, and shows nothing for a burnt code', async () => {
    const h = harness('/', { isShell: true });
    vi.mocked(h.deps.auth.exchangeCodeForSession).mockRejectedValue(new Error('invalid grant'));
    await h.links.initDeepLinkAuth();
    h.handOver(['quillet://auth-callback?code=old']);
    expect(h.log).toEqual(['subscribed']);
  });

  it('does nothing in a browser', async () => {
    const h = harness('/');
    await h.links.initDeepLinkAuth();
    expect(h.log).toEqual([]);
  });
});

describe('handleRecoveryLink', () => {
  it.each([
    ['no fragment', '/?a=1', false, null, [], '/?a=1'],
    ['an error', '/p?a=1#error=access_denied&error_description=expired', false, 'error', [], '/p?a=1'],
    ['only an error description', '/#error_description=gone', false, 'error', [], '/'],
    ['a recovery', '/?a=1#access_token=at&refresh_token=rt&type=recovery', false, 'recovery', ['at rt'], '/?a=1'],
    ['tokens of another type', '/#access_token=at&refresh_token=rt&type=signup', false, null, [], '/'],
    ['a missing refresh token', '/#access_token=at&type=recovery', false, null, [], '/'],
    ['a recovery inside the shell', '/#access_token=at&refresh_token=rt&type=recovery', true, null, [], '/'],
  ] as const)('answers %s', async (_name, address, isShell, answer, sessions, left) => {
    const h = harness(address, { isShell });
    expect(await h.links.handleRecoveryLink()).toBe(answer);
    const setSession = vi.mocked(h.deps.auth.setSession);
    expect(setSession.mock.calls.map(([t]) => `${t.access_token} ${t.refresh_token}`)).toEqual(sessions);
    expect(h.location.pathname + h.location.search).toBe(left);
    // A fragment the page does not handle stays; a handled one goes.
    expect(h.location.hash).toBe(answer === null ? new URL(address, 'http://x').hash : '');
  });

  it('answers "error" for tokens the service refuses, the fragment gone', async () => {
    const h = harness('/#access_token=at&refresh_token=rt&type=recovery');
    vi.mocked(h.deps.auth.setSession).mockResolvedValue({ error: new Error('bad jwt') });
    expect(await h.links.handleRecoveryLink()).toBe('error');
    expect(h.location.hash).toBe('');
  });
});

describe('takeProviderError', () => {
  it.each([
    [
      'a cancel',
      '/?error=access_denied&error_code=403&error_description=The+sign-in+was+cancelled',
      'The sign-in was cancelled',
      '/',
    ],
    ['an error without a description, other values kept', '/p?a=1&error=server_error#x', 'server_error', '/p?a=1#x'],
    ['no error', '/p?a=1#x', null, '/p?a=1#x'],
    ['an empty error', '/?error=', null, '/?error='],
  ])('takes %s out of the address', (_name, address, text, left) => {
    const h = harness(address);
    expect(h.links.takeProviderError()).toBe(text);
    expect(h.location.pathname + h.location.search + h.location.hash).toBe(left);
  });
});

describe('verifyEmailLink', () => {
  it.each([
    ['signup', ['address /app', 'accept u1 ada@example.com']],
    ['recovery', ['address /app', 'recovery form', 'accept u1 ada@example.com']],
  ])('signs in with a good %s link, the query and fragment gone first', async (type, log) => {
    const h = harness(`/app?token_hash=abc&type=${type}#x`);
    await h.links.verifyEmailLink('abc', type);
    expect(vi.mocked(h.deps.auth.verifyOtp).mock.calls).toEqual([[{ token_hash: 'abc', type }]]);
    expect(h.log).toEqual(log);
  });

  it('opens the password form when the confirmation left the account to choose its password', async () => {
    const h = harness('/?token_hash=abc&type=signup');
    vi.mocked(h.deps.auth.verifyOtp).mockResolvedValue({
      data: {
        session: {
          access_token: token({ amr: [{ method: 'recovery' }] }),
          user: { id: 'u1', email: 'ada@example.com' },
        } as never,
      },
      error: null,
    });
    await h.links.verifyEmailLink('abc', 'signup');
    expect(h.log).toEqual(['address /', 'recovery form', 'accept u1 ada@example.com']);
  });

  it.each([
    ['an error', { data: { session: null }, error: new Error('expired') }],
    ['no session', { data: { session: null }, error: null }],
    ['an error with a session', { data: { session: { user: { id: 'u1' } } }, error: new Error('x') }],
  ])('shows the expired notice for %s', async (_name, answer) => {
    const h = harness('/?token_hash=abc&type=signup');
    vi.mocked(h.deps.auth.verifyOtp).mockResolvedValue(answer as never);
    await h.links.verifyEmailLink('abc', 'signup');
    expect(h.log).toEqual(['address /', 'expired notice']);
  });
});

describe('choosesPassword', () => {
  it.each([
    [token({ amr: [{ method: 'recovery', timestamp: 1 }] }), true],
    [token({ amr: [{ method: 'otp' }] }), false],
    [token({ amr: 'recovery' }), false],
    [token({ amr: [null] }), false],
    [token({}), false],
    ['not a token', false],
    ['a.%%%.b', false],
  ])('reads %s as %s', (accessToken, expected) => {
    expect(choosesPassword({ access_token: accessToken })).toBe(expected);
  });
});
