// The page's commands in the real program: refusals as plain text, the URL
// parser against WebKit's, and notifications and external links leaving the
// web view for the desktop.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { scratchHome, openSession, registerLinkHandler, until } from './harness.mjs';

test('refusals reach the page as plain text', { timeout: 100000 }, async () => {
  const { env } = scratchHome();
  const page = await openSession(env);
  try {
    const refused = [
      ['plugin:window|close', 'Command plugin:window|close not allowed by ACL'],
      ['plugin:deep-link|register', 'Command plugin:deep-link|register not allowed by ACL'],
      ['plugin:tray|new', 'plugin tray not found'],
      ['plugin:image|new', 'Command new not found'],
      ['foo', 'Command foo not found'],
    ];
    for (const [cmd, error] of refused) assert.deepEqual(await page.invoke(cmd), { error, type: 'string' }, cmd);
    assert.deepEqual(await page.invoke('plugin:opener|open_url', { url: 'ftp://files.example/a' }), {
      error: 'Not allowed to open url ftp://files.example/a',
      type: 'string',
    });
    // The window is still there after the refused close.
    assert.deepEqual(await page.invoke('plugin:window|title'), { ok: 'Quillet' });

    // The page's notification interface is the shell's.
    assert.equal(await page.run('return Notification.permission'), 'granted');
    assert.equal(
      await page.run(`try { Notification.permission = 'denied'; return 'assigned'; } catch (e) { return e.message; }`),
      'Readonly property',
    );
    assert.equal(await page.runAsync('Notification.requestPermission().then(arguments[0]);'), 'granted');
    await page.refresh();
    await until('the permission after a reload', () => page.run(`return Notification.permission === 'granted'`));

    // A page from anywhere else never takes the app's place (tests/shell/navigation.test.mjs).
    const app = await page.url();
    await page.run(`location.href = 'data:text/html,<p>elsewhere</p>'`);
    assert.deepEqual(await page.invoke('plugin:window|title'), { ok: 'Quillet' });
    assert.equal(await page.url(), app);
  } finally {
    await page.close();
  }
});

test("the shell's URL parser agrees with WebKit's", { timeout: 100000 }, async () => {
  const corpus = [
    'quillet://auth-callback?code=abc',
    'QUILLET://Auth-Callback?Code=1#F',
    'quillet:',
    'quillet:foo',
    'quillet:/',
    'quillet://',
    'quillet://h/a b?c d#e f',
    'quillet://h/a/./b/../c',
    'quillet://h/a/%2e%2E/b',
    'quillet://h/..',
    'quillet:/.//p',
    'quillet:/a/..//p',
    'quillet://h/{x}^`|"<>',
    'quillet://h?q=\'"<>`{}',
    'quillet://h#f\'"<>`{}',
    'quillet://h/é?é#é',
    'quillet://hé',
    'quillet://u:p@h:8080/',
    'quillet://a@b@h',
    'quillet://@h',
    'quillet://h:65536',
    'quillet://h:1a',
    'quillet://h:',
    'quillet://u@',
    'quillet://:80',
    'quillet://h^x',
    'quillet://h<x',
    'quillet://h|x',
    'quillet://h\\x',
    'quillet://h%41',
    'quillet://[::1]/',
    'quillet://[0:0:0:0:0:0:0:1]',
    'quillet://[1:0:0:2:0:0:0:3]',
    'quillet://[::ffff:1.2.3.4]',
    'quillet://[::1',
    'quillet:foo bar',
    'quillet:foo ?x',
    'quillet:a b#c',
    'quillet:foo\x7f',
    '  \tquillet://x/y\n ',
    'not a url',
    '1q://x',
    'quillet://h/p?a=%zz&b=%41',
    'quillet://h/%',
    'quillet://h/a%2fb',
    "quillet://h/~!$&'()*+,;=:@",
    'quillet-app://localhost/index.html',
    'a+b-c.d:x',
    'quillet:?q',
    'quillet:#f',
    'quillet://h?',
    'quillet://h#',
  ];
  // And a seeded random corpus of URL-ish pieces (valid UTF-8: a page's
  // strings cannot hold anything else).
  const pieces = [
    'quillet',
    'Q',
    ':',
    '/',
    '//',
    '?',
    '#',
    '@',
    '[',
    ']',
    '::',
    '1',
    '.',
    '..',
    '%2e',
    '%',
    'a',
    'Z',
    ' ',
    '\t',
    '\\',
    '|',
    '^',
    'é',
    '😀',
    '\0',
    '\x7f',
    '<',
    '"',
    '`',
    '{',
    '65536',
    '80',
    'ffff',
    '1.2.3.4',
    "'",
    '=',
    '&',
    '+',
    '~',
  ];
  let seed = 2024;
  const random = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31);
  for (let i = 0; i < 400; ++i) {
    let input = i % 3 ? 'quillet:' : '';
    for (let k = 0, n = random() % 10; k < n; ++k) input += pieces[random() % pieces.length];
    corpus.push(input);
  }

  const ours = JSON.parse(
    execFileSync(process.env.QUILLET_URL_PROBE, { input: JSON.stringify(corpus), encoding: 'utf8' }),
  );
  const { env } = scratchHome();
  const page = await openSession(env);
  try {
    const webkit = await page.run(
      'return arguments[0].map((s) => { try { return new URL(s).href; } catch (e) { return null; } });',
      corpus,
    );
    assert.equal(webkit.length, corpus.length);
    corpus.forEach((input, i) => assert.equal(ours[i], webkit[i], `input: ${JSON.stringify(input)}`));
  } finally {
    await page.close();
  }
});

test('notifications and external links leave the web view', { timeout: 100000 }, async () => {
  const { home, env } = scratchHome();
  // The desktop's notification service, played by our fake.
  const notes = join(home, 'notifications.log');
  const server = spawn(process.env.QUILLET_FAKE_NOTIFICATION_SERVER, [notes], {
    env,
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  try {
    await new Promise((resolve, reject) => {
      server.stdout.once('data', (d) => (String(d).startsWith('ready') ? resolve() : reject(new Error(String(d)))));
    });
    // The default handler for web, mail and telephone addresses, played by a script.
    const opened = registerLinkHandler(home);
    const read = (file) => {
      try {
        return readFileSync(file, 'utf8');
      } catch {
        return '';
      }
    };

    const page = await openSession(env);
    try {
      await page.run(`new Notification('Due now', { body: 'Water the plants' });`);
      await until('the notification', () => read(notes));
      assert.deepEqual(JSON.parse(read(notes)), {
        app: 'com.quillet.app',
        summary: 'Due now',
        body: 'Water the plants',
        desktop_entry: 'com.quillet.app',
      });

      assert.deepEqual(await page.invoke('plugin:opener|open_url', { url: 'https://example.com/asked?x=1' }), {
        ok: null,
      });
      const before = await page.url();
      await page.run(`document.body.insertAdjacentHTML('beforeend',
        '<a id="out" target="_blank" href="https://example.com/clicked">out</a>' +
        '<a id="mail" target="_blank" href="mailto:someone@example.com">mail</a>');`);
      await page.click('#out');
      await page.click('#mail');
      await until('three opened addresses', () => opened().split('\n').length === 4);
      assert.deepEqual(opened().trim().split('\n').sort(), [
        'https://example.com/asked?x=1',
        'https://example.com/clicked',
        'mailto:someone@example.com',
      ]);
      assert.equal(await page.url(), before);
    } finally {
      await page.close();
    }
  } finally {
    server.kill();
  }
});
