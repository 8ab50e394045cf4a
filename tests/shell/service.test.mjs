// The page's requests to its backend service inside the real program: the
// service's REST requests go out without CORS preflights (an update names its
// record in its URL, so a preflight cache could not cover them), while every
// other origin, and the service's paths outside its REST requests, keep the
// cross-origin checks. Runs in a private network namespace
// (scripts/netns-test.sh) with the service behind a proxy at the compiled
// address that writes down what reaches it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { openSession, startWindowManager, until } from './harness.mjs';
import { startService, homeWithBrowser, topBarText, clickButton } from './signin-env.mjs';
import { recordingProxy } from './recording-proxy.mjs';

const ServicePort = 54322;
// Another local service that sends no CORS headers at all.
const OtherPort = 54323;
let stopService;
let page;
let token;
let proxy;
let other;
const stopWm = startWindowManager();
before(async () => {
  stopService = await startService(ServicePort);
  proxy = await recordingProxy(54321, ServicePort);
  other = createServer((req, res) => {
    req.resume();
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end('{"secret":true}');
  });
  await new Promise((resolve) => other.listen(OtherPort, '127.0.0.1', resolve));
});
after(async () => {
  await page?.close();
  stopWm();
  other?.close();
  await proxy?.close();
  await stopService?.();
});

// A request from the page: its status and body, or the error the page saw.
const fromPage = (page, url, init = {}) =>
  page.runAsync(
    `const [url, init, done] = arguments;
     fetch(url, init).then(
       async (r) => done({ status: r.status, body: await r.text(), range: r.headers.get('content-range') }),
       (e) => done({ error: String(e) }));`,
    url,
    init,
  );

const restHeaders = (token) => ({
  apikey: 'sb_publishable_quillet_local_dev_key',
  authorization: `Bearer ${token}`,
  'content-type': 'application/json',
});

test(
  'a signed-in page pushes its new tasks with no preflight before any REST request',
  { timeout: 240000 },
  async () => {
    const { env } = homeWithBrowser(`cors-${Date.now()}@example.com`);
    page = await openSession(env);
    await until('the sign-in button', () => clickButton(page, 'Sign in'));
    await until('the provider buttons', () => clickButton(page, 'Continue with Google'));
    await until('signed in and synced', async () => /Synced/.test(await topBarText(page)), 60000);

    const titles = ['First pushed task', 'Second pushed task', 'Third pushed task'];
    for (const title of titles) {
      await page.run(
        `const input = document.querySelector('form.add-task input');
       Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, arguments[0]);
       input.dispatchEvent(new Event('input', { bubbles: true }));
       input.form.requestSubmit();`,
        title,
      );
    }
    const outboxEmpty = () =>
      page.run(`const s = JSON.parse(localStorage.getItem('quillet.state.v1'));
              return Object.keys(s.tasks).length === 3 && s.outbox.length === 0;`);
    // What the page and the service saw, should the push not end.
    const describe = async () => ({
      page: await page.run(`const s = JSON.parse(localStorage.getItem('quillet.state.v1'));
                          return { tasks: Object.keys(s.tasks).length, outbox: s.outbox.length };`),
      service: proxy.log.slice(-8).map((e) => `${e.method} ${e.url} ${e.status ?? 'no answer'}`),
    });
    await until('the tasks pushed', outboxEmpty, 60000, describe);

    token = await page.run(`const key = Object.keys(localStorage).find((k) => /^sb-.*-auth-token$/.test(k));
                          return JSON.parse(localStorage.getItem(key)).access_token;`);
    const stored = await fetch(`http://127.0.0.1:${ServicePort}/rest/v1/tasks?select=title&order=title`, {
      headers: restHeaders(token),
    });
    assert.deepEqual((await stored.json()).map((t) => t.title).sort(), [...titles].sort());

    const rest = proxy.log.filter((e) => e.url.startsWith('/rest/v1/'));
    const pushed = (method) => rest.filter((e) => e.method === method && e.url.startsWith('/rest/v1/tasks')).length;
    // An update by id, then an insert, for each new task.
    assert.ok(pushed('PATCH') >= 3 && pushed('POST') >= 3, JSON.stringify(rest.map((e) => `${e.method} ${e.url}`)));
    assert.deepEqual(
      rest.filter((e) => e.method === 'OPTIONS'),
      [],
    );
    // The page's own origin still goes with every write.
    assert.ok(rest.filter((e) => e.method !== 'GET').every((e) => e.origin === 'quillet-app://localhost'));
  },
);

test('other origins and the service paths outside REST keep the cross-origin checks', { timeout: 120000 }, async () => {
  assert.ok(page && token, 'needs the signed-in page of the test before');
  const patch = { method: 'PATCH', headers: restHeaders(token), body: '{"title":"x"}' };
  const before = proxy.log.length;
  // The same service under another host name is another origin: preflighted,
  // and read only because the service allows every origin.
  const otherHost = await fromPage(
    page,
    'http://localhost:54321/rest/v1/tasks?id=eq.00000000-0000-4000-8000-000000000000',
    patch,
  );
  assert.equal(otherHost.status, 204, JSON.stringify(otherHost));
  assert.deepEqual(
    proxy.log
      .slice(before)
      .filter((e) => e.host === 'localhost:54321')
      .map((e) => [e.method, e.host]),
    [
      ['OPTIONS', 'localhost:54321'],
      ['PATCH', 'localhost:54321'],
    ],
  );
  // The service's development endpoints send no CORS headers: still unreadable.
  assert.match((await fromPage(page, 'http://127.0.0.1:54321/_dev/mailbox')).error ?? '', /TypeError/);
  // So is another local service that allows no other origin, outside the REST path.
  assert.match((await fromPage(page, `http://127.0.0.1:${OtherPort}/secret`)).error ?? '', /TypeError/);
  // The web view's patterns cannot name a port: another port of the service's
  // host is reached as the service is, under the REST path alone.
  assert.deepEqual(await fromPage(page, `http://127.0.0.1:${OtherPort}/rest/v1/x`), {
    status: 200,
    body: '{"secret":true}',
    range: null,
  });
});
