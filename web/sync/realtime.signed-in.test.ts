// Changes written through another client reach a signed-in page of the web
// edition by its realtime channel, with the page's minute timer held so that
// nothing else can bring them.
import { randomUUID } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import type { SupabaseClient } from '@supabase/supabase-js';
import { launchBrowser } from '../test/browser';
import { listRecord, taskRecord } from '../test/records';
import {
  createAccount,
  openApp,
  realtimeJoined,
  signInWithPassword,
  userClient,
  type Account,
  type App,
} from '../test/signed-in/harness';

let browser: Browser;
let account: Account;
let server: SupabaseClient;
let userId: string;
const apps: App[] = [];

beforeAll(async () => {
  [browser, account] = await Promise.all([launchBrowser(), createAccount('realtime')]);
  server = await userClient(account);
  userId = (await server.auth.getUser()).data.user!.id;
});
afterAll(async () => {
  await Promise.all(apps.map((a) => a.close()));
  await browser?.close();
});

async function signedInPage(): Promise<App> {
  const app = await openApp(browser, { holdSyncTimer: true });
  apps.push(app);
  return app;
}

/** Writes a list and a task of it as another client of the same user; gives the task's id. */
async function writeElsewhere(title: string): Promise<string> {
  const listId = randomUUID();
  const stamp = new Date().toISOString();
  const list = listRecord(listId, { owner_id: userId, name: `${title} list`, updated_at: stamp });
  expect((await server.from('lists').insert(list)).error).toBeNull();
  const task = taskRecord(randomUUID(), { list_id: listId, title, created_by: userId, updated_at: stamp });
  expect((await server.from('tasks').insert(task)).error).toBeNull();
  return task.id;
}

const stored = (app: App) => app.page.evaluate(() => localStorage.getItem('quillet.state.v1') ?? '');

describe('realtime in a signed-in page', () => {
  it('brings a task written elsewhere once the channel has joined', async () => {
    const app = await signedInPage();
    await signInWithPassword(app.page, account);
    await realtimeJoined(app);
    const id = await writeElsewhere('Buy stamps');
    await expect.poll(() => stored(app), { timeout: 15_000 }).toContain(id);
  });

  it('brings a task written between the sign-in pull and the join, when the join comes', async () => {
    const app = await signedInPage();
    const release = app.traffic.holdRealtime();
    await signInWithPassword(app.page, account);
    // The join is sent once the sign-in's sync has ended; it waits in the harness.
    await expect.poll(() => app.traffic.joins, { timeout: 15_000 }).toContain('realtime:quillet');
    const id = await writeElsewhere('Post the letter');
    expect(await stored(app)).not.toContain(id);
    release();
    await realtimeJoined(app);
    await expect.poll(() => stored(app), { timeout: 15_000 }).toContain(id);
  });
});
