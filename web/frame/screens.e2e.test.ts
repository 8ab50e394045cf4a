// Every dialog and full-window screen, and the organisation page, on the
// frame fixture with a signed-in store (backend refused, its answers for the
// screens' fetches given here): axe in both themes, also with each error
// line up; Tab going round inside and Escape closing with the focus back on
// the opener; and at 360 px nothing out of reach, long texts cut.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Locator, Page } from 'playwright-core';
import { artefactPath, launchBrowser } from '../test/browser';
import { refuseBackend } from '../test/no-backend';
import { LocalBackendUrl } from '../backend/local';
import { USER, listRecord } from '../test/records';
import { axeViolations, settle } from './frame-fixture/axe';
import { serveFrameFixture, type FixtureServer } from './frame-fixture/serve';

let browser: Browser;
let fixture: FixtureServer;
beforeAll(async () => {
  [browser, fixture] = await Promise.all([launchBrowser(), serveFrameFixture()]);
});
afterAll(async () => {
  await browser?.close();
  await fixture?.close();
});

const Bob = '22222222-2222-4222-8222-222222222222';
const Cat = '33333333-3333-4333-8333-333333333333';
const LongAddress = 'maximiliane.von-hohenberg-auersperg.projects@a-rather-long-domain-name.example.org';
const LongName = 'Maximiliane von Hohenberg-Auersperg of the Long Name';
const LongError = `TypeError: Cannot read properties of undefined (reading '${'x'.repeat(120)}')`;

const signedInState = {
  userId: USER,
  profiles: {
    [USER]: { id: USER, email: 'ada@example.com', display_name: 'Ada Lovelace', avatar_color: null },
    [Bob]: { id: Bob, email: 'bob@example.com', display_name: 'Bob', avatar_color: null },
    [Cat]: { id: Cat, email: LongAddress, display_name: LongName, avatar_color: null },
  },
  lists: {
    groceries: listRecord('groceries', { name: 'Groceries' }),
    plans: listRecord('plans', { name: 'Plans for the whole of the coming season, week by week', org_id: 'crew' }),
  },
  members: [
    { list_id: 'groceries', user_id: Bob, role: 'editor' },
    { list_id: 'groceries', user_id: Cat, role: 'viewer' },
  ],
  orgs: { crew: { id: 'crew', name: 'Crew', created_by: USER } },
  orgMembers: [
    { org_id: 'crew', user_id: USER, role: 'owner' },
    { org_id: 'crew', user_id: Bob, role: 'admin' },
    { org_id: 'crew', user_id: Cat, role: 'member' },
  ],
};

// What the service answers to the screens' own fetches.
const answers: Record<string, unknown> = {
  is_platform_admin: true,
  list_invites_for: [{ email: LongAddress.replace('maximiliane', 'invited'), role: 'editor' }],
  admin_overview: {
    users: 1234,
    confirmed: 1200,
    new_7d: 12,
    new_30d: 40,
    active_1d: 30,
    active_7d: 300,
    active_30d: 900,
    errors_24h: 3,
    signups: [{ day: new Date().toISOString().slice(0, 10), n: 5 }],
    platforms: { web: 3, windows: 7 },
    lists: 10,
    tasks: 200,
    orgs: 2,
  },
  admin_users: [
    {
      id: Cat,
      email: LongAddress,
      display_name: LongName,
      confirmed: false,
      created_at: '2026-12-01T10:00:00Z',
      last_seen: null,
      platforms: ['web', 'windows'],
      lists: 3,
      tasks: 40,
      orgs: 1,
    },
  ],
  admin_errors: [
    {
      id: 1,
      message: LongError,
      created_at: '2026-12-01T10:00:00Z',
      email: null,
      platform: 'web',
      app_version: '0.4.0',
      url: `/?${'q'.repeat(200)}`,
      stack: `${LongError}\n    at https://example.org/assets/${'a'.repeat(150)}.js:1:2`,
    },
  ],
};

interface Open {
  signedIn?: boolean;
  width?: number;
  colorScheme?: 'light' | 'dark';
  lang?: 'el' | 'en';
  query?: string;
}

async function openPage({ signedIn = true, width = 1280, colorScheme = 'light', lang, query = '' }: Open) {
  const context = await browser.newContext({
    viewport: { width, height: 760 },
    colorScheme,
    timezoneId: 'Europe/Athens',
  });
  await refuseBackend(context);
  for (const [name, body] of Object.entries(answers))
    await context.route(`${LocalBackendUrl}/rest/v1/rpc/${name}`, (route) => route.fulfill({ json: body }));
  // Both providers on: the sign-in screen shows its buttons and the divider "or with email".
  await context.route(`${LocalBackendUrl}/auth/v1/settings`, (route) =>
    route.fulfill({ json: { external: { google: true, azure: true } } }),
  );
  if (lang) await context.addInitScript((l) => localStorage.setItem('quillet.lang', l), lang);
  const page = await context.newPage();
  await page.goto(fixture.url + query);
  await page.locator('.topbar').waitFor();
  if (signedIn) {
    await page.evaluate((state) => {
      const f = (window as unknown as { fixture: { setState(p: object): void; setSignedInEmail(e: string): void } })
        .fixture;
      f.setState(state);
      f.setSignedInEmail('ada@example.com');
    }, signedInState);
    await page.locator('.avatar-btn').waitFor();
  }
  return page;
}

const avatar = (page: Page) => page.locator('.avatar-btn');

async function fromMenu(page: Page, item: string): Promise<void> {
  await avatar(page).click();
  await page.getByRole('menuitem', { name: item }).click();
}

/** At phone width the sidebar is a drawer, opened first. */
async function sidebar(page: Page): Promise<Locator> {
  const menu = page.getByRole('button', { name: 'Open lists' });
  if (await menu.isVisible()) {
    await menu.click();
    await settle(page);
  }
  return page.locator('nav.sidebar');
}

async function chooseList(page: Page, name: string): Promise<void> {
  await (await sidebar(page)).locator('.nav-item', { hasText: name }).first().click();
  await page.locator('.main-header h1', { hasText: name }).waitFor();
}

interface Screen {
  name: string;
  signedIn: boolean;
  lang?: 'el';
  /** Opens it and answers its root and the element that opened it. */
  open(page: Page): Promise<{ root: Locator; opener: Locator }>;
  /** Brings its error line up. */
  fail?(page: Page, root: Locator): Promise<void>;
  /** A page in the main area, not a dialog: no Tab trap, nothing to close. */
  inPlace?: boolean;
}

const dialogNamed = (page: Page, name: string) => page.getByRole('dialog', { name, exact: true });

const screens: Screen[] = [
  {
    name: 'Backup & restore',
    signedIn: false,
    async open(page) {
      const opener = page.getByRole('button', { name: 'Backup and restore' });
      await opener.click();
      return { root: dialogNamed(page, 'Backup & restore'), opener };
    },
    async fail(page, root) {
      await root
        .getByLabel('Backup file')
        .setInputFiles({ name: 'bad.json', mimeType: 'application/json', buffer: Buffer.from('{}') });
      await root.locator('.error').waitFor();
    },
  },
  {
    name: 'the guide in English',
    signedIn: false,
    async open(page) {
      const opener = page.getByRole('button', { name: 'User guide' });
      await opener.click();
      return { root: dialogNamed(page, 'User guide'), opener };
    },
  },
  {
    name: 'the guide in Greek',
    signedIn: false,
    lang: 'el',
    async open(page) {
      const opener = page.getByRole('button', { name: 'User guide' });
      await opener.click();
      return { root: dialogNamed(page, 'Οδηγός χρήσης'), opener };
    },
  },
  {
    name: 'the sign-in screen',
    signedIn: false,
    async open(page) {
      const opener = page.locator('.topbar .primary.small');
      await opener.click();
      const root = dialogNamed(page, 'Welcome back');
      await root.getByText('or with email').waitFor();
      return { root, opener };
    },
    async fail(page, root) {
      await root.getByRole('button', { name: 'Forgot password?' }).click();
      await root.locator('.error').waitFor();
    },
  },
  ...(
    [
      ["What's new", "What's new"],
      ['Check for updates', 'Check for updates'],
      ['Profile', 'Profile'],
      ['Delete account', 'Delete account'],
      ['Change password', 'Set a new password'],
      ['Admin dashboard', 'Quillet · Διαχείριση'],
    ] as const
  ).map(([item, title]): Screen => ({
    name: `${item} from the account menu`,
    signedIn: true,
    lang: item === 'Admin dashboard' ? 'el' : undefined,
    async open(page) {
      await fromMenu(page, item);
      return { root: dialogNamed(page, title), opener: avatar(page) };
    },
    ...(item === 'Change password' && {
      async fail(page: Page, root: Locator) {
        await root.getByLabel('Current password').fill('wrong-password');
        await root.getByLabel('New password').fill('another-password');
        await root.getByRole('button', { name: 'Save password' }).click();
        await root.locator('.error').waitFor();
      },
    }),
  })),
  {
    name: 'the share dialog',
    signedIn: true,
    async open(page) {
      await chooseList(page, 'Groceries');
      const opener = page.locator('.share-btn');
      await opener.click();
      const root = dialogNamed(page, 'Share list');
      await root.locator('.person', { hasText: 'Invited, waiting for sign-up' }).waitFor();
      return { root, opener };
    },
    async fail(page, root) {
      await root.getByPlaceholder('Invite by email').fill('dan@example.com');
      await root.getByRole('button', { name: 'Invite' }).click();
      await root.locator('.error').waitFor();
    },
  },
  {
    name: 'the organisation page',
    signedIn: true,
    inPlace: true,
    async open(page) {
      const opener = (await sidebar(page)).locator('.org-heading', { hasText: 'Crew' });
      await opener.click();
      const root = page.locator('main.org-panel');
      await root.locator('.invite-row').waitFor();
      return { root, opener };
    },
    async fail(page, root) {
      await root.getByPlaceholder('Add people by email').fill('dan@example.com');
      await root.getByRole('button', { name: 'Add' }).click();
      await root.locator('.error').waitFor();
    },
  },
];

const slug = (name: string) => name.replace(/[^a-z]+/gi, '-').toLowerCase();

async function opened(screen: Screen, options: Open) {
  const page = await openPage({ signedIn: screen.signedIn, lang: screen.lang, ...options });
  const { root, opener } = await screen.open(page);
  await root.waitFor();
  await settle(page);
  return { page, root, opener };
}

describe.each(['light', 'dark'] as const)('accessibility of every screen in the %s theme', (colorScheme) => {
  it.each(screens.map((s) => [s.name, s] as const))(
    'axe finds nothing in %s, nor with its error line',
    async (_name, screen) => {
      const { page, root } = await opened(screen, { colorScheme });
      expect(await axeViolations(page)).toEqual([]);
      if (screen.fail) {
        await screen.fail(page, root);
        expect(await axeViolations(page)).toEqual([]);
      }
      await page.screenshot({ path: artefactPath(`screen-1280-${colorScheme}-${slug(screen.name)}.png`) });
      await page.context().close();
    },
  );
});

describe('by keyboard', () => {
  // What has the focus, numbered in the order first met, and whether it lies inside the screen.
  const focused = (root: Locator) =>
    root.evaluate((el) => {
      const at = document.activeElement as HTMLElement | null;
      if (!at) return 'OUT: nothing';
      const seen = window as unknown as { tabStops?: HTMLElement[] };
      seen.tabStops ??= [];
      if (!seen.tabStops.includes(at)) seen.tabStops.push(at);
      const name = at.getAttribute('aria-label') || at.textContent?.trim().slice(0, 40) || at.tagName;
      return `${el.contains(at) && at !== el ? 'in' : 'OUT'} #${seen.tabStops.indexOf(at)}: ${name}`;
    });

  it.each(screens.filter((s) => !s.inPlace).map((s) => [s.name, s] as const))(
    '%s keeps Tab inside, closes on Escape and gives the focus back to its opener',
    async (_name, screen) => {
      const { page, root, opener } = await opened(screen, {});
      const forward = [await focused(root)];
      for (let i = 0; i < 30; i++) {
        await page.keyboard.press('Tab');
        forward.push(await focused(root));
      }
      expect(forward.filter((f) => !f.startsWith('in'))).toEqual([]);
      // A round: the first stop comes back.
      expect(forward.indexOf(forward[0], 1)).toBeGreaterThan(1);
      const backward: string[] = [];
      for (let i = 0; i < 5; i++) {
        await page.keyboard.press('Shift+Tab');
        backward.push(await focused(root));
      }
      expect(backward.filter((f) => !f.startsWith('in'))).toEqual([]);
      await page.keyboard.press('Escape');
      await root.waitFor({ state: 'detached' });
      expect(await opener.evaluate((el) => el === document.activeElement)).toBe(true);
      await page.context().close();
    },
  );
});

describe('a focus dropped to the page body by a control at work', () => {
  const Backup = JSON.stringify({
    app: 'Quillet',
    format: 1,
    exported_at: '2026-12-01T10:00:00.000Z',
    lists: [],
    tasks: [],
  });

  it.each([
    [
      'Refresh of the dashboard, disabled while it loads',
      'Admin dashboard from the account menu',
      (root: Locator) => root.getByRole('button', { name: 'Ανανέωση' }),
    ],
    [
      'Restore of the backup dialog, gone once it has restored',
      'Backup & restore',
      async (root: Locator) => {
        await root
          .getByLabel('Backup file')
          .setInputFiles({ name: 'b.json', mimeType: 'application/json', buffer: Buffer.from(Backup) });
        return root.getByRole('button', { name: 'Restore' });
      },
    ],
  ])('%s: Tab and Escape still reach the screen', async (_name, screenName, control) => {
    const screen = screens.find((s) => s.name === screenName)!;
    const { page, root, opener } = await opened(screen, {});
    await (await control(root)).focus();
    await page.keyboard.press('Enter');
    await expect.poll(() => page.evaluate(() => document.activeElement === document.body)).toBe(true);
    await page.keyboard.press('Tab');
    expect(await root.evaluate((el) => el.contains(document.activeElement))).toBe(true);
    await page.evaluate(() => (document.activeElement as HTMLElement).blur());
    await page.keyboard.press('Escape');
    await root.waitFor({ state: 'detached' });
    expect(await opener.evaluate((el) => el === document.activeElement)).toBe(true);
    await page.context().close();
  });
});

describe('the language of each screen', () => {
  it.each(screens.map((s) => [s.name, s] as const))(
    '%s marks its title in the language it is written in',
    async (_name, screen) => {
      const { page, root } = await opened(screen, {});
      const title = screen.inPlace ? root.locator('h1, .org-name').first() : root.locator('h1, h2').first();
      expect(await title.evaluate((el) => el.closest('[lang]')?.getAttribute('lang'))).toBe(screen.lang ?? 'en');
      await page.context().close();
    },
  );
});

describe('at 360 px', () => {
  // Every control that takes the focus lies within the window's width, and nothing scrolls sideways.
  async function outOfReach(page: Page, root: Locator): Promise<string[]> {
    return root.evaluate((el) => {
      const width = document.documentElement.clientWidth;
      const out: string[] = [];
      if (document.documentElement.scrollWidth > width) out.push(`page ${document.documentElement.scrollWidth}px wide`);
      if (el.scrollWidth > el.clientWidth + 1) out.push(`screen ${el.scrollWidth}px wide in ${el.clientWidth}px`);
      for (const c of el.querySelectorAll<HTMLElement>('button, input, a[href], select, textarea, [tabindex="0"]')) {
        if (c.closest('[hidden]') || (c as HTMLInputElement).type === 'hidden' || !c.checkVisibility()) continue;
        const r = c.getBoundingClientRect();
        if (r.left < -0.5 || r.right > width + 0.5)
          out.push(`${c.getAttribute('aria-label') || c.textContent?.trim() || c.tagName} at ${r.left}–${r.right}`);
      }
      return out;
    });
  }

  it.each(screens.map((s) => [s.name, s] as const))('nothing of %s is out of reach', async (_name, screen) => {
    const { page, root } = await opened(screen, { width: 360 });
    expect(await outOfReach(page, root)).toEqual([]);
    await page.screenshot({ path: artefactPath(`screen-360-${slug(screen.name)}.png`) });
    await page.context().close();
  });

  it('the dashboard keeps its tabs, Refresh and Close in sight, and its errors tab scrolls no way but down', async () => {
    const screen = screens.find((s) => s.name === 'Admin dashboard from the account menu')!;
    const { page, root } = await opened(screen, { width: 360 });
    await root.getByRole('button', { name: /^Σφάλματα/ }).click();
    await root.locator('.err-item').waitFor();
    await root.locator('.err-item summary').click();
    expect(await outOfReach(page, root)).toEqual([]);
    expect((await root.locator('h1').boundingBox())!.x).toBeGreaterThanOrEqual(0);
    await page.screenshot({ path: artefactPath('screen-360-admin-errors.png') });
    await page.context().close();
  });
});

describe('long names and addresses', () => {
  // Each cut text: whether it is cut, and whether its tooltip holds it whole.
  const cutTexts = (scope: Locator) =>
    scope
      .locator('.clip')
      .evaluateAll((els) =>
        els
          .filter((el) => el.scrollWidth > el.clientWidth)
          .map((el) => ({ text: el.textContent, tooltip: (el as HTMLElement).title })),
      );

  it.each([360, 1280])('are cut with the whole text in a tooltip in the share dialog at %i px', async (width) => {
    const screen = screens.find((s) => s.name === 'the share dialog')!;
    const { page, root } = await opened(screen, { width });
    const cut = await cutTexts(root);
    expect(cut.length).toBeGreaterThan(0);
    for (const c of cut) expect(c.tooltip).toBe(c.text);
    expect(cut.map((c) => c.text)).toContain(LongAddress.replace('maximiliane', 'invited'));
    // The rows' controls stay inside the dialog, each on one line.
    const box = (await root.boundingBox())!;
    for (const control of await root.locator('.person-actions > *').all()) {
      const b = (await control.boundingBox())!;
      expect(b.x + b.width).toBeLessThanOrEqual(box.x + box.width);
      expect(b.height).toBeLessThan(36);
    }
    expect(await root.locator('.people').evaluate((el) => getComputedStyle(el).paddingLeft)).toBe('0px');
    await page.screenshot({ path: artefactPath(`share-dialog-${width}.png`) });
    await page.context().close();
  });

  it.each([360, 1280])('are cut on the organisation page at %i px, its name field and role in sight', async (width) => {
    const screen = screens.find((s) => s.name === 'the organisation page')!;
    const { page, root } = await opened(screen, { width });
    const cut = await cutTexts(root);
    for (const c of cut) expect(c.tooltip).toBe(c.text);
    expect(cut.map((c) => c.text)).toContain(LongAddress);
    const right = async (selector: string) => {
      const b = (await root.locator(selector).first().boundingBox())!;
      return b.x + b.width;
    };
    expect(await right('.org-name')).toBeLessThanOrEqual(width);
    expect(await right('.subtitle')).toBeLessThanOrEqual(width);
    await page.screenshot({ path: artefactPath(`org-page-${width}.png`) });
    await page.context().close();
  });
});

describe("a provider's cancel", () => {
  it('shows its description on the sign-in screen and leaves the address clean', async () => {
    const page = await openPage({
      signedIn: false,
      query: '?error=access_denied&error_code=access_denied&error_description=The+sign-in+was+cancelled',
    });
    const screen = dialogNamed(page, 'Welcome back');
    await expect.poll(() => screen.locator('.error').textContent()).toBe('The sign-in was cancelled');
    expect(new URL(page.url()).search).toBe('');
    // Shown once: closed and opened again, the screen has no error line.
    await screen.getByRole('button', { name: 'Close' }).click();
    await page.locator('.topbar .primary.small').click();
    await screen.waitFor();
    expect(await screen.locator('.error').count()).toBe(0);
    await page.context().close();
  });
});
