// Reminders in Chromium, signed out of the backend but with a stored user:
// the page's clock is driven by the test, and the page's Notification is
// wrapped so that every notification it makes is recorded.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { launchBrowser } from '../test/browser';
import { refuseBackend } from '../test/no-backend';
import { OTHER_USER, USER, byId, listRecord, taskRecord } from '../test/records';
import type { Task } from '../store';

const T0 = Date.parse('2026-12-05T10:00:00.000Z');
const S = 1000;
const H = 3_600_000;
const iso = (ms: number) => new Date(ms).toISOString();

type Shown = { title: string; body: string; tag: string; icon: string; at: number };

const task = (id: string, title: string, remindAt: number, extra: Partial<Task> = {}) =>
  taskRecord(id, { list_id: 'home', title, remind_at: iso(remindAt), updated_at: iso(T0 - H), ...extra });

const stateWith = (tasks: Task[]) => ({
  userId: USER,
  lists: byId(listRecord('home', { name: 'Home' })),
  tasks: Object.fromEntries(tasks.map((t) => [t.id, t])),
  subtasks: {},
  members: [],
  profiles: {},
  orgs: {},
  orgMembers: [],
  outbox: [],
  lastPull: null,
  syncVersion: 2,
});

// Runs before the page's scripts on every load: the spy, and the seed on the first load only.
function initScript(seed: { state: string; fired: string | null }) {
  const Real = window.Notification;
  const shown: unknown[] = [];
  (window as unknown as { __shown: unknown[] }).__shown = shown;
  function Spy(title: string, options: NotificationOptions = {}) {
    shown.push({ title, body: options.body, tag: options.tag, icon: options.icon, at: Date.now() });
    return new Real(title, options);
  }
  Object.defineProperty(Spy, 'permission', { get: () => Real.permission });
  Spy.requestPermission = () => Real.requestPermission();
  (window as unknown as { Notification: unknown }).Notification = Spy;
  if (!sessionStorage.getItem('seeded')) {
    sessionStorage.setItem('seeded', '1');
    localStorage.setItem('quillet.state.v1', seed.state);
    if (seed.fired === null) localStorage.removeItem('quillet.reminders.fired');
    else localStorage.setItem('quillet.reminders.fired', seed.fired);
  }
}

let browser: Browser;
const contexts: BrowserContext[] = [];
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  for (const c of contexts) await c.close();
  await browser.close();
});

async function openAt(now: number, tasks: Task[], fired: string[] | null = null): Promise<Page> {
  const baseURL = inject('baseURL');
  const context = await browser.newContext({ baseURL });
  contexts.push(context);
  // A stored user without a backend: the page's calls (the push key's among
  // them) must not reach a service listening at the compiled address.
  await refuseBackend(context);
  await context.grantPermissions(['notifications'], { origin: baseURL });
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  // The installed clock flows until paused, and pausing cannot go back: start
  // well before the moment, then stop there before the page exists.
  await page.clock.install({ time: now - H });
  await page.clock.pauseAt(now);
  await page.addInitScript(initScript, {
    state: JSON.stringify(stateWith(tasks)),
    fired: fired === null ? null : JSON.stringify(fired),
  });
  await page.goto('/');
  await page.locator('nav.sidebar').waitFor();
  expect(errors).toEqual([]);
  return page;
}

const shown = (page: Page): Promise<Shown[]> =>
  page.evaluate(() => (window as unknown as { __shown: Shown[] }).__shown);
const firedStored = (page: Page): Promise<string[]> =>
  page.evaluate(() => JSON.parse(localStorage.getItem('quillet.reminders.fired') ?? '[]'));

describe('reminders in a browser', () => {
  it('shows a due reminder once, within 20 seconds of its time, and not again after a reload', async () => {
    const due = T0 + 30 * S;
    const page = await openAt(T0, [
      task('t1', 'Pay rent', due),
      task('t2', 'Review draft', due, { created_by: OTHER_USER, assignee_id: USER }),
      task('t3', 'Not mine', due, { created_by: OTHER_USER }),
    ]);
    expect(await shown(page)).toEqual([]);
    await page.clock.runFor(60 * S);
    const seen = await shown(page);
    expect(seen.map((n) => [n.title, n.body, n.tag, n.icon])).toEqual([
      ['Pay rent', 'Reminder · Home', 'Pay rent', '/icon-192.png'],
      ['Review draft', 'Reminder · Home', 'Review draft', '/icon-192.png'],
    ]);
    for (const n of seen) expect(n.at - due).toBeLessThanOrEqual(20 * S);
    expect(await firedStored(page)).toEqual([`t1@${iso(due)}`, `t2@${iso(due)}`]);

    await page.reload();
    await page.locator('nav.sidebar').waitFor();
    await page.clock.runFor(60 * S);
    expect(await shown(page)).toEqual([]);
  });

  it('at start shows reminders up to 12 hours late and only records older ones', async () => {
    const page = await openAt(T0, [
      task('late11', 'Eleven hours', T0 - 11 * H),
      task('late12', 'Twelve hours', T0 - 12 * H),
      task('late13', 'Thirteen hours', T0 - 13 * H),
    ]);
    expect((await shown(page)).map((n) => n.title)).toEqual(['Eleven hours', 'Twelve hours']);
    expect(await firedStored(page)).toEqual([
      `late11@${iso(T0 - 11 * H)}`,
      `late12@${iso(T0 - 12 * H)}`,
      `late13@${iso(T0 - 13 * H)}`,
    ]);
  });

  it('keeps 500 handled reminders across a reload, forgetting the oldest', async () => {
    const old = task('old', 'Forgotten', T0 - H);
    const older = Array.from({ length: 499 }, (_, i) => `gone${i}@${iso(T0 - 2 * H)}`);
    const page = await openAt(T0, [old, task('new', 'Fresh', T0 + 10 * S)], [`old@${old.remind_at}`, ...older]);
    expect(await shown(page)).toEqual([]);
    await page.clock.runFor(20 * S);
    expect((await shown(page)).map((n) => n.title)).toEqual(['Fresh']);
    const stored = await firedStored(page);
    expect(stored).toHaveLength(500);
    expect(stored[0]).toBe(older[0]);
    expect(stored[499]).toBe(`new@${iso(T0 + 10 * S)}`);

    // The 501st key pushed the oldest out of storage: after a reload it reminds again.
    await page.reload();
    await page.locator('nav.sidebar').waitFor();
    expect((await shown(page)).map((n) => n.title)).toEqual(['Forgotten']);
  });
});
