// Signing in from the real shell through the system browser: a provider
// sign-in finished in the browser comes back as a quillet: link to the
// running app, and "Forgot password?" continues in the web edition. Runs in
// a private network namespace (scripts/netns-test.sh), so the backend and the
// web edition sit at the addresses compiled into the app.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { openSession, runSecondStart, startWindowManager, until } from './harness.mjs';
import {
  Backend,
  WebEdition,
  startService,
  homeWithBrowser,
  topBarText,
  clickButton,
  screenText,
} from './signin-env.mjs';

let stopService;
const stopWm = startWindowManager();
before(async () => {
  stopService = await startService();
});
after(async () => {
  stopWm();
  await stopService?.();
});

test('a provider sign-in finished in the browser reaches the running app', { timeout: 240000 }, async () => {
  const who = `shell-${Date.now()}@example.com`;
  const { env, browserLog } = homeWithBrowser(who);
  const page = await openSession(env);
  try {
    // A return link without a code changes nothing.
    const idle = await runSecondStart(env, ['quillet://auth-callback?state=x']);
    assert.deepEqual({ code: idle.code, signal: idle.signal }, { code: 0, signal: null }, idle.stderr);
    // The loaded document may not have drawn its top bar yet.
    await until('the signed-out top bar', async () => /Saved on this device/.test(await topBarText(page)));

    await until('the sign-in button', () => clickButton(page, 'Sign in'));
    await until('the provider buttons', () => clickButton(page, 'Continue with Google'));
    await until('the browser hint', async () =>
      (await screenText(page)).includes('Finish signing in in your browser. Quillet will continue automatically.'),
    );
    await until('signed in and synced', async () => /Synced/.test(await topBarText(page)), 60000);
    const opened = browserLog();
    assert.match(opened[0].opened, new RegExp(`^${Backend}/auth/v1/authorize\\?provider=google&`));
    assert.match(opened.find((e) => e.returned).returned, /^quillet:\/\/auth-callback\?.*code=/);
    await until('the second start to end', () => browserLog().some((e) => 'exit' in e));
    assert.deepEqual(
      browserLog().find((e) => 'exit' in e),
      { exit: 0, signal: null },
    );
    assert.equal(await page.run(`return document.querySelector('.auth-screen') === null`), true);

    // The daily update check has run by itself (8 s after start), found
    // nothing for Linux and offers nothing.
    const checked = await until('the automatic update check', () =>
      page.run(`return localStorage.getItem('quillet.updateCheck')`),
    );
    assert.match(checked, /^\d{13}$/);
    assert.equal(await page.run(`return localStorage.getItem('quillet.updateCheck.found')`), null);
    assert.equal(await page.run(`return document.querySelector('.update-pill') === null`), true);
    await page.click('.avatar-btn');
    await until('the menu', () => clickButton(page, 'Check for updates'));
    await until('the answer', async () =>
      (await page.run(`return document.querySelector('[role=dialog]')?.textContent ?? ''`)).includes(
        'You have the latest version.',
      ),
    );
  } finally {
    await page.close();
  }
});

test('"Forgot password?" continues in the web edition with the address filled in', { timeout: 240000 }, async () => {
  const { env, browserLog } = homeWithBrowser('unused@example.com');
  const page = await openSession(env);
  try {
    await until('the sign-in button', () => clickButton(page, 'Sign in'));
    await until('the form', () => page.run(`return !!document.querySelector('.auth-screen input[type=email]')`));
    await page.type('.auth-screen input[type=email]', 'Reset.Me@example.com');
    await clickButton(page, 'Forgot password?');
    await until('the browser hint', async () =>
      (await screenText(page)).includes('Continue in your browser to reset your password.'),
    );
    const address = `${WebEdition}/?forgot=Reset.Me%40example.com`;
    await until('the browser to be asked', () => browserLog().some((e) => e.opened === address));
  } finally {
    await page.close();
  }
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
  try {
    const web = await browser.newPage();
    await web.goto(`${WebEdition}/?forgot=Reset.Me%40example.com`);
    const field = web.locator('.auth-screen input[type=email]');
    await field.waitFor();
    assert.equal(await field.inputValue(), 'Reset.Me@example.com');
  } finally {
    await browser.close();
  }
});

test('a return link starts the closed app signed in', { timeout: 240000 }, async () => {
  const who = `cold-${Date.now()}@example.com`;
  const { env, browserLog } = homeWithBrowser(who);
  const first = await openSession({ ...env, FAKE_BROWSER_HAND_OVER: 'no' });
  let link;
  try {
    await until('the sign-in button', () => clickButton(first, 'Sign in'));
    await until('the provider buttons', () => clickButton(first, 'Continue with Google'));
    link = await until('the return link', () => browserLog().find((e) => e.returned)?.returned);
  } finally {
    await first.close();
  }
  const page = await openSession(env, [link]);
  try {
    await until('signed in and synced', async () => /Synced/.test(await topBarText(page)), 60000);
  } finally {
    await page.close();
  }
});
