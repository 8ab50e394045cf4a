// Web push end to end: the web edition in Chromium with a stubbed push
// subscription whose endpoint is a fake push service on loopback; the
// backend's push sender encrypts and signs each reminder for it, and the fake
// service hands what it decrypted to the page's service worker through the
// DevTools protocol. (A notification cannot be clicked headless; the click
// handler has its own unit test.)
import { randomUUID } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { CDPSession, Page } from 'playwright-core';
import { LocalUserId } from '../store/types';
import { FakePushService, type TestSubscription } from '../test/fake-push-service';
import { listRecord, taskRecord } from '../test/records';
import {
  browserSuite,
  createUser,
  realtimeJoined,
  signInWithPassword,
  signOut,
  storedText,
  webOrigin,
  type App,
  type User,
} from '../test/signed-in/harness';
import { signedOutState } from '../test/storedState';

type Shown = { title: string; body: string; tag: string; icon: string };
const IPHONE_UA = 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 Mobile/15E148';

// Before the app's scripts: the push subscription is the test's, and the
// page's own notifications are recorded.
function pageStubs(sub: TestSubscription) {
  const w = window as unknown as Record<string, unknown>;
  const subscription = {
    endpoint: sub.endpoint,
    toJSON: () => ({ endpoint: sub.endpoint, expirationTime: null, keys: { p256dh: sub.p256dh, auth: sub.auth } }),
  };
  w.__subscribed = [];
  PushManager.prototype.getSubscription = async () => (w.__subscribedOnce ? subscription : null) as never;
  PushManager.prototype.subscribe = async (options?: PushSubscriptionOptionsInit) => {
    (w.__subscribed as unknown[]).push(options?.userVisibleOnly);
    w.__subscribedOnce = true;
    return subscription as never;
  };
  const Real = window.Notification;
  const shown: string[] = [];
  w.__pageShown = shown;
  function Spy(title: string, options?: NotificationOptions) {
    shown.push(title);
    return new Real(title, options);
  }
  Object.defineProperty(Spy, 'permission', { get: () => Real.permission });
  Spy.requestPermission = () => Real.requestPermission();
  w.Notification = Spy;
}

const suite = browserSuite();
let service: FakePushService;
let user: User;

beforeAll(async () => {
  user = await createUser('push');
  let key = '';
  for (const end = Date.now() + 30_000; !key && Date.now() < end;) {
    const { data } = await user.client.rpc('push_public_key');
    if (typeof data === 'string') key = data;
    else await new Promise((r) => setTimeout(r, 100));
  }
  expect(key, 'the push sender published no key: is it built?').not.toBe('');
  service = new FakePushService(() => key);
  await service.start();
});
afterAll(async () => {
  await service?.stop();
});

const signIn = (page: Page) => signInWithPassword(page, user.account);

/** Opens the app with the stubs and records the platform of every save. */
async function openWithPush(sub: TestSubscription, userAgent?: string): Promise<{ app: App; saves: string[] }> {
  // Tasks written by the test's own client reach the page by realtime only.
  const app = await suite.open({ holdSyncTimer: true, ...(userAgent ? { userAgent } : {}) });
  await app.context.grantPermissions(['notifications'], { origin: webOrigin() });
  await app.context.addInitScript(pageStubs, sub);
  const saves: string[] = [];
  await app.page.route('**/rest/v1/rpc/save_push_subscription', async (route) => {
    saves.push((route.request().postDataJSON() as { p_platform: string }).p_platform);
    await route.fallback();
  });
  await app.page.reload();
  await app.page.locator('.topbar').waitFor();
  return { app, saves };
}

const storedEndpoint = (page: Page) => page.evaluate(() => localStorage.getItem('quillet.push.endpoint'));
const workerShown = (page: Page): Promise<Shown[]> =>
  page.evaluate(async () => {
    const registration = await navigator.serviceWorker.ready;
    return (await registration.getNotifications()).map((n) => ({
      title: n.title,
      body: n.body,
      tag: n.tag,
      icon: n.icon,
    }));
  });

// The registration of the page's scope that has an activated worker. The
// first registration reported may be one whose install has not finished (or
// never will, on a busy machine, and is replaced): a push handed to it is
// dropped without a word.
async function workerRegistration(cdp: CDPSession): Promise<string> {
  const scope = `${webOrigin()}/`;
  const live = new Set<string>();
  // Each worker version's registration and status.
  const versions = new Map<string, { registrationId: string; status: string }>();
  const found = new Promise<string>((resolve) => {
    const check = () => {
      const v = [...versions.values()].find((x) => x.status === 'activated' && live.has(x.registrationId));
      if (v) resolve(v.registrationId);
    };
    cdp.on('ServiceWorker.workerRegistrationUpdated', (e) => {
      for (const r of e.registrations) {
        if (r.scopeURL === scope && !r.isDeleted) live.add(r.registrationId);
        else live.delete(r.registrationId);
      }
      check();
    });
    cdp.on('ServiceWorker.workerVersionUpdated', (e) => {
      for (const v of e.versions) versions.set(v.versionId, { registrationId: v.registrationId, status: v.status });
      check();
    });
  });
  await cdp.send('ServiceWorker.enable');
  return found;
}

describe('web push', () => {
  let app: App;
  let saves: string[];
  let cdp: CDPSession;
  let registrationId: string;
  let sub: TestSubscription;

  beforeAll(async () => {
    sub = service.subscribe('desktop');
    ({ app, saves } = await openWithPush(sub));
  });
  afterAll(() => app?.close());

  it('saves the subscription once at sign-in, with the platform "web"', async () => {
    const { page } = app;
    expect(saves).toEqual([]);
    await signIn(page);
    await expect.poll(() => storedEndpoint(page), { timeout: 15_000 }).toBe(sub.endpoint);
    expect(saves).toEqual(['web']);
    expect(await page.evaluate(() => (window as unknown as { __subscribed: unknown[] }).__subscribed)).toEqual([true]);
    await realtimeJoined(app);
    cdp = await app.context.newCDPSession(page);
    registrationId = await workerRegistration(cdp);
  });

  it(
    'a due reminder is recorded by the page, pushed by the sender and shown by the worker',
    { timeout: 90_000 },
    async () => {
      const { page } = app;
      const { client: server, id: userId } = user;
      // Pushes reach the page's worker as the browser's push service would hand them over.
      service.onPush = async (push) => {
        await cdp.send('ServiceWorker.deliverPushMessage', { origin: webOrigin(), registrationId, data: push.text });
      };
      const listId = randomUUID();
      const now = Date.now();
      const stamp = new Date(now).toISOString();
      expect(
        (await server.from('lists').insert(listRecord(listId, { owner_id: userId, name: 'Home', updated_at: stamp })))
          .error,
      ).toBeNull();
      const task = taskRecord(randomUUID(), {
        list_id: listId,
        title: 'Pay rent',
        created_by: userId,
        remind_at: new Date(now + 3_000).toISOString(),
        updated_at: stamp,
      });
      expect((await server.from('tasks').insert(task)).error).toBeNull();
      // The task reaches the page by realtime (the minute's timer is held);
      // the page's own poll (every 20 s) later records it and leaves it to the push.
      await expect.poll(() => storedText(page), { timeout: 15_000 }).toContain(task.id);

      await expect.poll(() => service.received.length, { timeout: 20_000 }).toBe(1);
      expect(service.errors).toEqual([]);
      expect(JSON.parse(service.received[0].text)).toEqual({
        title: 'Pay rent',
        body: 'Reminder · Home',
        tag: 'Pay rent',
      });
      await expect
        .poll(() => workerShown(page), { timeout: 10_000 })
        .toEqual([
          { title: 'Pay rent', body: 'Reminder · Home', tag: 'Pay rent', icon: `${webOrigin()}/icon-192.png` },
        ]);

      const key = `${task.id}@${task.remind_at}`;
      await expect
        .poll(() => page.evaluate(() => localStorage.getItem('quillet.reminders.fired') ?? ''), { timeout: 30_000 })
        .toContain(key);
      expect(await page.evaluate(() => (window as unknown as { __pageShown: string[] }).__pageShown)).toEqual([]);
    },
  );

  it.each([
    ['plain text', 'Call Anna', { title: 'Call Anna', body: 'Reminder' }],
    ['no data', undefined, { title: 'Quillet', body: 'Reminder' }],
  ])('a push of %s shows the defaults', async (_, data, expected) => {
    await app.page.evaluate(async () => {
      const r = await navigator.serviceWorker.ready;
      (await r.getNotifications()).forEach((n) => n.close());
    });
    await cdp.send('ServiceWorker.deliverPushMessage', { origin: webOrigin(), registrationId, data: data ?? '' });
    await expect
      .poll(async () => (await workerShown(app.page)).map((n) => ({ title: n.title, body: n.body })), {
        timeout: 10_000,
      })
      .toEqual([expected]);
  });

  it('sign-out removes the stored endpoint before the backend call, and the poll shows reminders again', async () => {
    const { page } = app;
    let storedAtCall: string | null = 'not called';
    await page.route('**/rest/v1/rpc/remove_push_subscription', async (route) => {
      storedAtCall = await page.evaluate(() => localStorage.getItem('quillet.push.endpoint'));
      await route.fallback();
    });
    await signOut(page);
    expect(storedAtCall).toBeNull();
    expect(await storedEndpoint(page)).toBeNull();

    // Another window of the device adds a signed-out task that is due now.
    await page.evaluate(
      ({ task, empty }) => {
        const key = 'quillet.state.v1';
        // Signing out discarded the stored state.
        const s = JSON.parse(localStorage.getItem(key) ?? 'null') ?? empty;
        s.tasks[task.id] = task;
        const text = JSON.stringify(s);
        localStorage.setItem(key, text);
        window.dispatchEvent(new StorageEvent('storage', { key, newValue: text, storageArea: localStorage }));
      },
      {
        task: taskRecord(randomUUID(), {
          title: 'Water plants',
          created_by: LocalUserId,
          remind_at: new Date(Date.now() - 1_000).toISOString(),
          updated_at: new Date().toISOString(),
        }),
        empty: signedOutState([], []),
      },
    );
    await expect
      .poll(() => page.evaluate(() => (window as unknown as { __pageShown: string[] }).__pageShown), {
        timeout: 30_000,
      })
      .toEqual(['Water plants']);
  });
});

describe('web push on an iPhone', () => {
  it('saves the subscription with the platform "ios"', async () => {
    const { app, saves } = await openWithPush(service.subscribe('phone'), IPHONE_UA);
    await signIn(app.page);
    await expect.poll(() => saves, { timeout: 15_000 }).toEqual(['ios']);
    await app.close();
  });
});
