// What a signed-in browser check needs: a page of the web edition whose
// backend calls reach the test's gateway, a log of those calls, the mailbox,
// accounts, and a client of its own to look at the server's rows.
//
// Checks live in web/<folder>/*.signed-in.test.ts: a suite file calls
// `browserSuite()` once for its Chromium and opens its pages through it, and
// makes its people with `createAccount` or `createUser`.
import { execFileSync } from 'node:child_process';
import { join, resolve } from 'node:path';
import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import type { Browser, BrowserContext, BrowserContextOptions, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, expect, inject } from 'vitest';
import WebSocket from 'ws';
import { LocalBackendUrl } from '../../backend/local';
import { SyncIntervalMs } from '../../sync/engine';
import { launchBrowser } from '../browser';
import { forwardBackend, Traffic } from './forward';
import { createAccount as signUpThroughMailbox, type Account } from '../../sync/testing/accounts';

export type { Account } from '../../sync/testing/accounts';

export const webOrigin = (): string => inject('webOrigin');
export const gatewayUrl = (): string => inject('gatewayUrl');
export const gatewayKey = (): string => inject('gatewayKey');

export interface App {
  context: BrowserContext;
  page: Page;
  traffic: Traffic;
  /** What the web edition's content security policy refused in the context's pages. */
  refused: string[];
  close(): Promise<void>;
}

export interface AppOptions extends BrowserContextOptions {
  /** Path and query to open, e.g. "/?forgot=". */
  path?: string;
  /** The state the device already holds under "quillet.state.v1" at the first load. */
  storedState?: object;
  /** The minute's sync timer never fires, so what reaches the page comes by realtime. */
  holdSyncTimer?: boolean;
}

/** Before the app's scripts: the page's interval of the sync timer's period is never started. */
export async function holdSyncTimer(context: BrowserContext): Promise<void> {
  await context.addInitScript((period: number) => {
    const start = window.setInterval.bind(window);
    window.setInterval = ((handler: TimerHandler, ms?: number, ...args: unknown[]) =>
      ms === period ? 0 : start(handler, ms, ...args)) as typeof window.setInterval;
  }, SyncIntervalMs);
}

const cutOff = new WeakMap<BrowserContext, () => Promise<void>>();

/**
 * Takes the profile off the network or back on: the browser's own offline
 * state (and its `online` event on return), and no call of the page reaching
 * the service meanwhile, which the offline state alone does not stop for
 * forwarded calls.
 */
export async function setOffline(app: App, offline: boolean): Promise<void> {
  const { context } = app;
  if (offline && !cutOff.has(context)) {
    const url = `${LocalBackendUrl}/**`;
    const refuse = (route: { abort(code: string): Promise<void> }) => route.abort('internetdisconnected');
    // Routes added later are asked first.
    await context.route(url, refuse);
    cutOff.set(context, () => context.unroute(url, refuse));
  } else if (!offline) {
    await cutOff.get(context)?.();
    cutOff.delete(context);
  }
  await context.setOffline(offline);
}

/** Waits until the page's realtime channel "quillet" has joined. */
export async function realtimeJoined(app: App, ms = 15_000): Promise<void> {
  const until = Date.now() + ms;
  while (!app.traffic.joined.includes('realtime:quillet')) {
    if (Date.now() > until)
      throw new Error(`the page's channel did not join; joins sent: ${app.traffic.joins.join(', ')}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** A fresh browser profile on the web edition, forwarded to the test's gateway. */
export async function openApp(browser: Browser, options: AppOptions = {}): Promise<App> {
  const { path = '/', storedState, holdSyncTimer: hold = false, ...contextOptions } = options;
  const context = await browser.newContext({ viewport: { width: 1100, height: 760 }, ...contextOptions });
  const traffic = new Traffic();
  await forwardBackend(context, traffic, gatewayUrl());
  if (hold) await holdSyncTimer(context);
  const refused: string[] = [];
  context.on('console', (message) => {
    if (message.type() === 'error' && message.text().includes('Content Security Policy')) refused.push(message.text());
  });
  const page = await context.newPage();
  if (storedState) {
    // Written on the origin before the app first runs there: a missing asset
    // is answered without the page.
    await page.goto(`${webOrigin()}/assets/not-the-app`);
    await page.evaluate((text) => localStorage.setItem('quillet.state.v1', text), JSON.stringify(storedState));
  }
  await page.goto(webOrigin() + path);
  await page.locator('.topbar').waitFor();
  return { context, page, traffic, refused, close: () => context.close() };
}

export interface SignedInOptions extends AppOptions {
  /** Also wait until the page's realtime channel has joined. */
  joined?: boolean;
}

/** The suite file's Chromium and the pages it opens on it. */
export interface BrowserSuite {
  /** The browser, there from the file's first test on. */
  readonly browser: Browser;
  /** A fresh profile on the web edition (see `openApp`), closed after the file at the latest. */
  open(options?: AppOptions): Promise<App>;
  /** A fresh profile signed in as the account through the sign-in screen. */
  signedIn(account: Account, options?: SignedInOptions): Promise<App>;
}

/**
 * Launches a Chromium with `launch` before the file's tests and, after them,
 * closes every page opened through the suite and the browser. Call once, at
 * the top of the file, before its own hooks.
 */
export function browserSuite(launch: () => Promise<Browser> = () => launchBrowser()): BrowserSuite {
  let browser: Browser | undefined;
  const apps: App[] = [];
  beforeAll(async () => {
    browser = await launch();
  });
  // The page must work under the policy the web edition sends.
  afterEach(() => {
    expect(apps.flatMap((a) => a.refused.splice(0))).toEqual([]);
  });
  afterAll(async () => {
    await Promise.all(apps.map((a) => a.close()));
    await browser?.close();
  });
  const suite: BrowserSuite = {
    get browser() {
      if (!browser) throw new Error('the suite has no browser before its tests start');
      return browser;
    },
    async open(options) {
      const app = await openApp(suite.browser, options);
      apps.push(app);
      return app;
    },
    async signedIn(account, { joined = false, ...options } = {}) {
      const app = await suite.open(options);
      await signInWithPassword(app.page, account);
      if (joined) await realtimeJoined(app);
      return app;
    },
  };
  return suite;
}

/** A confirmed account, made through the sign-up and its mailbox link. */
export function createAccount(name: string): Promise<Account> {
  return signUpThroughMailbox(gatewayUrl(), gatewayKey(), name);
}

export interface User {
  account: Account;
  /** A client of the test's own, signed in as the account (see `userClient`). */
  client: SupabaseClient;
  id: string;
}

/** A confirmed account with a client signed in as it, to write and read what the server holds. */
export async function createUser(name: string): Promise<User> {
  const account = await createAccount(name);
  const client = await userClient(account);
  const { data, error } = await client.auth.getUser();
  if (error || !data.user) throw new Error(`reading the user ${account.email}: ${error?.message ?? 'none'}`);
  return { account, client, id: data.user.id };
}

/** An address not signed up yet. */
export function newEmail(name: string): string {
  return `${name}-${Date.now()}-${Math.floor(Math.random() * 1e6)}@example.com`;
}

export interface Mail {
  to: string;
  type: string;
  subject: string;
  link: string;
}

/** The mails sent to an address, oldest first. */
export async function mailsTo(email: string): Promise<Mail[]> {
  const answer = await fetch(`${gatewayUrl()}/_dev/mailbox?to=${encodeURIComponent(email)}`);
  return (await answer.json()) as Mail[];
}

/** Waits for the `count`-th mail of a type ("signup", "recovery") to an address and gives its link. */
export async function mailLink(email: string, type: string, count = 1, ms = 10_000): Promise<URL> {
  const until = Date.now() + ms;
  for (;;) {
    const mails = (await mailsTo(email)).filter((m) => m.type === type);
    if (mails.length >= count) return new URL(mails[count - 1].link);
    if (Date.now() > until) throw new Error(`no ${type} mail number ${count} to ${email}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** A client of the test's own, signed in as the account, to read what the server holds. */
export async function userClient(account: Account): Promise<SupabaseClient> {
  const client = createClient(gatewayUrl(), gatewayKey(), {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    // Node 20 has no global WebSocket.
    realtime: { transport: WebSocket as unknown as typeof globalThis.WebSocket },
  });
  const { error } = await client.auth.signInWithPassword(account);
  if (error) throw new Error(`signing in as ${account.email}: ${error.message}`);
  return client;
}

/** Marks the account a platform administrator the way an operator does, with the script. */
export function makePlatformAdmin(email: string): void {
  const script = resolve(__dirname, '../../../backend/scripts/platform-admin.sh');
  execFileSync(script, [join(inject('backendData'), 'pg'), 'add', email], { stdio: 'pipe' });
}

/** Signs in through the sign-in screen with the account's password. */
export async function signInWithPassword(page: Page, account: Account): Promise<void> {
  await page.locator('.topbar .primary.small').click();
  await page.getByLabel('Email').fill(account.email);
  await page.getByLabel('Password').fill(account.password);
  await page.locator('.auth-form button[type="submit"]').click();
  await page.locator('.avatar-btn').waitFor();
}

/** Signs out through the account menu. */
export async function signOut(page: Page): Promise<void> {
  await page.locator('.avatar-btn').click();
  await page.getByRole('menuitem', { name: 'Sign out' }).click();
  await page.locator('.topbar .primary.small').waitFor();
}

/** What the page holds under "quillet.state.v1", or '' before anything is stored. */
export const storedText = (page: Page): Promise<string> =>
  page.evaluate(() => localStorage.getItem('quillet.state.v1') ?? '');
