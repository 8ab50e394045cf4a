import { afterEach, describe, expect, it, vi } from 'vitest';

const created = vi.hoisted(() => [] as unknown[][]);
vi.mock('@supabase/supabase-js', () => ({
  createClient: (...args: unknown[]) => {
    created.push(args);
    return { marker: 'client' };
  },
}));

// The modes are fixed when the module loads, so each case loads it afresh.
async function load(page: object | undefined, agent: string) {
  vi.resetModules();
  created.length = 0;
  vi.stubGlobal('window', page);
  vi.stubGlobal('navigator', { userAgent: agent });
  return import('./client');
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.unstubAllEnvs();
});

describe('shell modes', () => {
  const bridge = { __QUILLET_SHELL__: {} };
  it.each([
    ['a browser on an iPad', {}, 'Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)', false, false],
    ['a browser on Android', {}, 'Mozilla/5.0 (Linux; Android 14)', false, false],
    ['no page at all', undefined, 'Node', false, false],
    ['the Linux shell', bridge, 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', true, false],
    ['the shell on an iPad', bridge, 'Mozilla/5.0 (IPAD; CPU OS 17_0 like Mac OS X)', true, true],
    ['the shell on Android', bridge, 'Mozilla/5.0 (Linux; android 14)', true, true],
  ])('%s', async (_name, page, agent, shell, mobile) => {
    const backend = await load(page, agent);
    expect([backend.isShell, backend.isMobileShell]).toEqual([shell, mobile]);
    expect(created).toHaveLength(1);
    // The saved sign-in stays where the client library keeps it by default.
    expect(created[0][2]).toEqual({
      auth: {
        flowType: 'pkce',
        persistSession: true,
        detectSessionInUrl: !shell,
        storageKey: `sb-${new URL(created[0][0] as string).hostname.split('.')[0]}-auth-token`,
      },
    });
  });
});

describe('service address and key', () => {
  it('default to the local backend service', async () => {
    vi.stubEnv('VITE_BACKEND_URL', '');
    vi.stubEnv('VITE_BACKEND_KEY', '');
    await load({}, 'x');
    expect(created[0].slice(0, 2)).toEqual(['http://127.0.0.1:54321', 'sb_publishable_quillet_local_dev_key']);
  });

  it('come from the build configuration when it sets them', async () => {
    vi.stubEnv('VITE_BACKEND_URL', 'https://example.invalid');
    vi.stubEnv('VITE_BACKEND_KEY', 'sb_publishable_other');
    await load({}, 'x');
    expect(created[0].slice(0, 2)).toEqual(['https://example.invalid', 'sb_publishable_other']);
  });
});

describe('the saved sign-in', () => {
  it('is read for its user, and anything else counts as none', async () => {
    const { savedUserIn, signInStorageKey } = await import('./createBackendClient');
    const key = signInStorageKey('https://abc.example.invalid');
    expect(key).toBe('sb-abc-auth-token');
    const cases: Array<[string | null, string | null]> = [
      [JSON.stringify({ access_token: 't', user: { id: 'u1' } }), 'u1'],
      [JSON.stringify({ access_token: 't' }), null],
      [JSON.stringify({ user: { id: 7 } }), null],
      ['null', null],
      ['{"user":', null],
      [null, null],
    ];
    for (const [text, user] of cases) {
      expect([text, savedUserIn({ getItem: (k) => (k === key ? text : null) }, key)]).toEqual([text, user]);
    }
  });
});
