// A stand-in for the system's web browser, registered as the default handler
// of http and https in a scratch home. It writes down every address it is
// asked to open (FAKE_BROWSER_LOG, one JSON line each) and, for a provider
// sign-in, does what a person would: completes the stand-in provider's form
// as FAKE_BROWSER_EMAIL and hands the return link to the app the way the
// desktop does, by starting it with the link; the start's exit code is logged
// (FAKE_BROWSER_HAND_OVER=no leaves the link in the log instead).
import { spawn } from 'node:child_process';
import { appendFileSync } from 'node:fs';
import { URLSearchParams } from 'node:url';

const [url] = process.argv.slice(2);
const log = (entry) => appendFileSync(process.env.FAKE_BROWSER_LOG, `${JSON.stringify(entry)}\n`);
log({ opened: url });

async function providerReturn(start) {
  const toProvider = await fetch(start, { redirect: 'manual' });
  const page = new URL(toProvider.headers.get('location'), start);
  const form = await (await fetch(page)).text();
  const state = /name="state" value="([^"]*)"/.exec(form)?.[1];
  if (state === undefined) throw new Error(`no stand-in form at ${page}`);
  const submitted = await fetch(new URL(page.pathname, page), {
    method: 'POST',
    redirect: 'manual',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ state, email: process.env.FAKE_BROWSER_EMAIL, action: 'continue' }),
  });
  return submitted.headers.get('location');
}

if (url.includes('/auth/v1/authorize')) {
  try {
    const link = await providerReturn(url);
    log({ returned: link });
    // Left for the test to start the app with, as after the app was closed.
    if (process.env.FAKE_BROWSER_HAND_OVER === 'no') process.exit(0);
    const app = spawn(process.env.QUILLET_BINARY, [link], { stdio: 'ignore' });
    app.on('exit', (code, signal) => log({ exit: code, signal }));
  } catch (e) {
    log({ failed: String(e) });
  }
}
