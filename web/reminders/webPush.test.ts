import { beforeEach, describe, expect, it } from 'vitest';
import { LocalUserId } from '../store';
import { USER } from '../test/records';
import { MemoryStorage } from './testing';
import { PushEndpointKey, base64UrlToBytes, makeWebPush, pushPlatform, type PushEnv } from './webPush';

const KEY = 'BEl62iUYgUivxIkv69yViEuiBIa-Ib9-SkvMeAtA3LFgDzkrxZJjSgSnfckjBJuBkr3qBUYIHBQFLXYp5Nksh8U';

type Answers = Record<string, { data?: unknown; error?: unknown } | Error>;

// A browser with a service worker and a push manager that hands out one subscription.
function env(
  opts: {
    permission?: NotificationPermission;
    user?: string;
    shell?: boolean;
    answers?: Answers;
    existing?: boolean;
  } = {},
) {
  const storage = new MemoryStorage();
  const rpcCalls: Array<[string, Record<string, unknown> | undefined, string | null]> = [];
  const warnings: unknown[][] = [];
  const subscribeCalls: PushSubscriptionOptionsInit[] = [];
  const subscription = {
    toJSON: () => ({ endpoint: 'https://push.example/abc', keys: { p256dh: 'PK', auth: 'AU' } }),
  } as unknown as PushSubscription;
  const registration = {
    pushManager: {
      getSubscription: async () => (opts.existing ? subscription : null),
      subscribe: async (o: PushSubscriptionOptionsInit) => (subscribeCalls.push(o), subscription),
    },
  };
  const registered: string[] = [];
  const container = {
    register: async (url: string) => void registered.push(url),
    ready: Promise.resolve(registration),
  } as unknown as ServiceWorkerContainer;
  const answers: Answers = { push_public_key: { data: KEY }, save_push_subscription: {}, ...opts.answers };
  const e: PushEnv = {
    isShell: opts.shell ?? false,
    storage,
    rpc: async (fn, args) => {
      rpcCalls.push([fn, args, storage.getItem(PushEndpointKey)]);
      const a = answers[fn] ?? {};
      if (a instanceof Error) throw a;
      return { data: a.data ?? null, error: a.error ?? null };
    },
    currentUserId: () => opts.user ?? USER,
    userAgent: () => 'Mozilla/5.0 (X11; Linux x86_64)',
    permission: () => opts.permission ?? 'granted',
    serviceWorker: () => container,
    logger: { warn: (...a: unknown[]) => warnings.push(a) },
  };
  return { push: makeWebPush(e), storage, rpcCalls, warnings, subscribeCalls, registered };
}

describe('base64UrlToBytes and the push platform', () => {
  it.each([
    ['', []],
    ['AQ', [1]],
    ['AQI', [1, 2]],
    ['AQID', [1, 2, 3]],
    ['-_8', [0xfb, 0xff]],
  ])('%j', (text, bytes) => {
    expect([...base64UrlToBytes(text)]).toEqual(bytes);
  });

  it.each([
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)', 'ios'],
    ['Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)', 'ios'],
    ['Mozilla/5.0 (Linux; android 14; Pixel 8)', 'android'],
    ['Mozilla/5.0 (X11; Linux x86_64)', 'web'],
  ])('%s → %s', (ua, platform) => {
    expect(pushPlatform(ua)).toBe(platform);
  });
});

describe('subscribePush', () => {
  it('saves a new subscription made with the backend key and stores the endpoint after the save', async () => {
    const t = env();
    await t.push.subscribePush();
    expect(t.registered).toEqual(['/sw.js']);
    expect([...(t.subscribeCalls[0].applicationServerKey as Uint8Array)]).toEqual([...base64UrlToBytes(KEY)]);
    expect(t.subscribeCalls[0].userVisibleOnly).toBe(true);
    expect(t.rpcCalls).toEqual([
      ['push_public_key', undefined, null],
      [
        'save_push_subscription',
        { p_endpoint: 'https://push.example/abc', p_p256dh: 'PK', p_auth: 'AU', p_platform: 'web' },
        null,
      ],
    ]);
    expect(t.storage.getItem(PushEndpointKey)).toBe('https://push.example/abc');
    expect(t.push.isPushActive()).toBe(true);
  });

  it('reuses an existing subscription whatever its key', async () => {
    const t = env({ existing: true });
    await t.push.subscribePush();
    expect(t.subscribeCalls).toEqual([]);
    expect(t.storage.getItem(PushEndpointKey)).toBe('https://push.example/abc');
  });

  it.each([
    ['permission undecided', { permission: 'default' as const }],
    ['permission denied', { permission: 'denied' as const }],
    ['signed out', { user: LocalUserId }],
    ['inside the shell', { shell: true }],
  ])('does nothing when %s', async (_, opts) => {
    const t = env(opts);
    await t.push.subscribePush();
    expect(t.rpcCalls).toEqual([]);
  });

  it.each([
    ['no key', { push_public_key: { data: null } }, false],
    ['the key call fails', { push_public_key: { error: { message: 'not found' } } }, false],
    ['the save is refused', { save_push_subscription: { error: { message: 'denied' } } }, true],
    ['the network fails', { save_push_subscription: new Error('offline') }, true],
  ])('leaves the stored endpoint as it was when %s', async (_, answers, warns) => {
    const t = env({ answers });
    t.storage.setItem(PushEndpointKey, 'https://push.example/old');
    await t.push.subscribePush();
    expect(t.storage.getItem(PushEndpointKey)).toBe('https://push.example/old');
    expect(t.warnings.map((w) => w[0])).toEqual(warns ? ['Push notifications unavailable'] : []);
  });

  it('drops a call made during an attempt and tries again after it', async () => {
    const t = env();
    await Promise.all([t.push.subscribePush(), t.push.subscribePush()]);
    expect(t.rpcCalls.filter(([fn]) => fn === 'push_public_key')).toHaveLength(1);
    await t.push.subscribePush();
    expect(t.rpcCalls.filter(([fn]) => fn === 'push_public_key')).toHaveLength(2);
  });
});

describe('forgetPushSubscription', () => {
  let t: ReturnType<typeof env>;
  beforeEach(() => {
    t = env({ answers: { remove_push_subscription: new Error('offline') } });
  });

  it('removes the stored endpoint before the call, and survives the call failing', async () => {
    t.storage.setItem(PushEndpointKey, 'https://push.example/abc');
    await expect(t.push.forgetPushSubscription()).resolves.toBeUndefined();
    expect(t.rpcCalls).toEqual([['remove_push_subscription', { p_endpoint: 'https://push.example/abc' }, null]]);
    expect(t.push.isPushActive()).toBe(false);
  });

  it('calls nothing without a stored endpoint', async () => {
    await t.push.forgetPushSubscription();
    expect(t.rpcCalls).toEqual([]);
  });
});
