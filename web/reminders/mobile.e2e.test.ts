// Scheduled reminders with the mobile shell simulated in Chromium: an init
// script provides the shell's page interface and a notification plug-in that
// keeps the pending set, and the browser reports a phone's user agent.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { launchBrowser } from '../test/browser';
import { refuseBackend } from '../test/no-backend';
import { USER, byId, listRecord, taskRecord } from '../test/records';
import { defaultState } from '../store';

const T0 = Date.parse('2026-12-05T09:00:00.000Z');
const AT10 = '2026-12-05T10:00:00.000Z';
const AT11 = '2026-12-05T11:00:00.000Z';
const ANDROID_UA =
  'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Mobile Safari/537.36';

// The page's reference arithmetic for the ids, so the test names them independently of the bundle.
const idFor = (key: string) => {
  let h = 0n;
  for (let i = 0; i < key.length; i++) h = (31n * h + BigInt(key.charCodeAt(i))) % 2n ** 32n;
  return Number(h % 2n ** 31n) || 1;
};

type Call = { cmd: string; args: Record<string, unknown>; at: number };

function mobileShell(seed: string) {
  const calls: unknown[] = [];
  const pending = new Map<number, unknown>();
  const callbacks = new Map<number, unknown>();
  let next = 1;
  const answers: Record<string, (args: Record<string, unknown>) => unknown> = {
    // Started from the launcher, not from a link.
    'plugin:deep-link|get_current': () => null,
    'plugin:notification|is_permission_granted': () => true,
    'plugin:notification|request_permission': () => 'granted',
    'plugin:notification|get_pending': () => [...pending.values()],
    'plugin:notification|cancel': (a) => (a.notifications as number[]).forEach((id) => pending.delete(id)),
    'plugin:notification|notify': (a) => {
      const o = a.options as { id: number };
      pending.set(o.id, o);
    },
  };
  (window as unknown as Record<string, unknown>).__calls = calls;
  (window as unknown as Record<string, unknown>).__QUILLET_SHELL__ = {
    os: 'android',
    invoke(cmd: string, args: Record<string, unknown> = {}) {
      const copy = JSON.parse(JSON.stringify(args));
      if (cmd.startsWith('plugin:notification|')) calls.push({ cmd, args: copy, at: Date.now() });
      const answer = answers[cmd];
      if (!answer) return Promise.reject(`Command ${cmd} not found`);
      return Promise.resolve(answer(copy));
    },
    transformCallback(fn: unknown) {
      callbacks.set(next, fn);
      return next++;
    },
    unregisterCallback(id: number) {
      callbacks.delete(id);
    },
  };
  if (!sessionStorage.getItem('seeded')) {
    sessionStorage.setItem('seeded', '1');
    localStorage.setItem('quillet.state.v1', seed);
  }
}

const seedState = () =>
  JSON.stringify({
    ...defaultState(),
    userId: USER,
    lists: byId(listRecord('home', { name: 'Home' })),
    tasks: byId(taskRecord('t1', { title: 'Water plants', remind_at: AT10 })),
    syncVersion: 2,
  });

let browser: Browser;
let context: BrowserContext;
let page: Page;

beforeAll(async () => {
  browser = await launchBrowser();
  context = await browser.newContext({ baseURL: inject('baseURL'), userAgent: ANDROID_UA });
  // A stored user without a backend: the page's calls (its error reports
  // among them) must not reach a service listening at the compiled address.
  await refuseBackend(context);
  page = await context.newPage();
  await page.clock.install({ time: T0 - 3_600_000 });
  await page.clock.pauseAt(T0);
  await page.addInitScript(mobileShell, seedState());
  await page.goto('/');
  await page.locator('nav.sidebar').waitFor();
});
afterAll(async () => {
  await context?.close();
  await browser?.close();
});

// A run's first step loads the shell module on demand: a fetch that takes real
// time, which a busy machine can stretch past the polls' default second while
// the page's clock stands still. The clock, not the poll, says when a run came.
const RunSeen = { timeout: 15_000 };

const calls = (): Promise<Call[]> => page.evaluate(() => (window as unknown as { __calls: Call[] }).__calls);
const commands = async () => (await calls()).map((c) => c.cmd.replace('plugin:notification|', ''));

/** What another window of the app writing the task would do: store it and announce it. */
async function changeTask(patch: Record<string, unknown>): Promise<void> {
  await page.evaluate((patch) => {
    const key = 'quillet.state.v1';
    const s = JSON.parse(localStorage.getItem(key)!);
    s.tasks.t1 = { ...s.tasks.t1, ...patch, updated_at: new Date(Date.now()).toISOString() };
    const text = JSON.stringify(s);
    localStorage.setItem(key, text);
    window.dispatchEvent(new StorageEvent('storage', { key, newValue: text, storageArea: localStorage }));
  }, patch);
}

describe('mobile shell simulated', () => {
  it('schedules the reminder 1.5 s after start, and never polls', async () => {
    await page.clock.runFor(1_499);
    expect(await calls()).toEqual([]);
    await page.clock.runFor(1);
    await expect.poll(commands, RunSeen).toEqual(['get_pending', 'is_permission_granted', 'notify']);
    const notify = (await calls())[2];
    expect(notify.args.options).toEqual({
      id: idFor(`t1@${AT10}`),
      title: 'Water plants',
      body: 'Reminder · Home',
      schedule: { at: { date: AT10, repeating: false, allowWhileIdle: true } },
    });
    await page.evaluate(() => ((window as unknown as { __calls: Call[] }).__calls.length = 0));
  });

  it('ten changes within a second make one run 1.5 s after the last', async () => {
    for (let i = 0; i < 10; i++) {
      await changeTask({ notes: `note ${i}` });
      await page.clock.runFor(100);
    }
    const last = T0 + 1_500 + 900;
    await page.clock.runFor(1_399);
    expect(await calls()).toEqual([]);
    await page.clock.runFor(1);
    await expect.poll(commands, RunSeen).toEqual(['get_pending']);
    expect((await calls())[0].at).toBe(last + 1_500);
    await page.evaluate(() => ((window as unknown as { __calls: Call[] }).__calls.length = 0));
  });

  it('moving the reminder from 10:00 to 11:00 cancels the old one and schedules the new one', async () => {
    await changeTask({ remind_at: AT11 });
    await page.clock.runFor(1_500);
    await expect.poll(commands, RunSeen).toEqual(['get_pending', 'cancel', 'is_permission_granted', 'notify']);
    const [, cancel, , notify] = await calls();
    expect(cancel.args).toEqual({ notifications: [idFor(`t1@${AT10}`)] });
    expect((notify.args.options as { id: number }).id).toBe(idFor(`t1@${AT11}`));
  });
});
