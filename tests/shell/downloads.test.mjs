// The web view's own dialogs and files inside the real program, driven
// through WebKitWebDriver: a backup downloaded into the Downloads folder of a
// scratch home, a backup file chosen for a restore, and the confirm box.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { scratchHome, openSession, until } from './harness.mjs';

const { env, home } = scratchHome();
const downloads = join(home, 'Downloads');
let page;
before(
  async () => {
    page = await openSession(env);
    await until(
      'the app',
      async () => (await page.run('return document.querySelector(".main-header h1")?.textContent ?? null')) === 'Today',
    );
  },
  { timeout: 100000 },
);
after(async () => page?.close());

const stored = () => page.run('return JSON.parse(localStorage.getItem("quillet.state.v1"))');
const textOf = (css) => page.run(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? null`);

// The backups in the Downloads folder once each holds a whole document
// (the file is there, empty, from the moment the download begins).
function finishedBackups(count) {
  return until(`${count} backups in ${downloads}`, () => {
    if (!existsSync(downloads)) return false;
    const names = readdirSync(downloads).sort();
    if (names.length !== count) return false;
    try {
      return names.map((name) => ({ name, doc: JSON.parse(readFileSync(join(downloads, name), 'utf8')) }));
    } catch {
      return false;
    }
  });
}

test('a backup downloads into the Downloads folder, made when missing, and never over an earlier one', async () => {
  assert.equal(existsSync(downloads), false);
  await page.run(`
    const input = document.querySelector('form.add-task input');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, 'Backed up task');
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.form.requestSubmit();
  `);
  await until('the task', async () => Object.keys((await stored()).tasks).length === 1);

  await page.click('button[aria-label="Backup and restore"]');
  // The dialog is a module of its own.
  await until('the backup dialog', async () => (await textOf('.modal .modal-head h2')) === 'Backup & restore');
  await page.click('.modal .backup-row button.primary');
  await until('the saved message', async () => (await textOf('.modal .notice')) === 'Backup saved: 1 list, 1 task.');
  const [first] = await finishedBackups(1);
  const day = first.doc.exported_at.slice(0, 10);
  assert.equal(first.name, `Quillet-backup-${day}.json`);
  assert.equal(new Date().toISOString().slice(0, 10), day);
  assert.deepEqual(
    first.doc.tasks.map((t) => t.title),
    ['Backed up task'],
  );

  await page.click('.modal .backup-row button.primary');
  const both = await finishedBackups(2);
  assert.deepEqual(
    both.map((b) => b.name),
    [`Quillet-backup-${day} (1).json`, `Quillet-backup-${day}.json`],
  );
  // The first file is as it was.
  assert.equal(readFileSync(join(downloads, first.name), 'utf8'), JSON.stringify(first.doc, null, 2));
});

test('a backup file chosen for the file input restores its list and task', async () => {
  // WebDriver's send-keys on a file input answers the chooser the input opens.
  const [file] = readdirSync(downloads).sort();
  await page.type('.modal input[type=file]', join(downloads, file));
  await until('the confirmation', async () =>
    /^Backup from .+: 1 list, 1 task\.$/.test((await textOf('.modal .backup-confirm span')) ?? ''),
  );
  await page.run(
    `[...document.querySelectorAll('.modal .backup-confirm button')].find((b) => b.textContent === 'Restore').click()`,
  );
  await until(
    'the restored message',
    async () => (await textOf('.modal .notice')) === 'Restored 1 list and 1 task. They are under “My lists”.',
  );
  const state = await stored();
  assert.deepEqual(
    Object.values(state.lists)
      .map((l) => l.name)
      .sort(),
    ['Tasks', 'Tasks (restored)'],
  );
  assert.deepEqual(
    Object.values(state.tasks).map((t) => t.title),
    ['Backed up task', 'Backed up task'],
  );
  await page.click('.modal button[aria-label="Close"]');
});

test('deleting a list from the share dialog asks first, and declining keeps it', async () => {
  await page.run(
    `[...document.querySelectorAll('.nav-scroll .nav-item')].find((e) => e.querySelector('.label')?.textContent === 'Tasks').click()`,
  );
  await until('the list pane', async () => (await textOf('.main-header h1')) === 'Tasks');
  await page.run(`[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Share').click()`);
  await until('the share dialog', async () => (await textOf('.modal .modal-head h2')) === 'Share list');
  await page.click('.modal .modal-foot button.danger-text');
  assert.equal(await page.alertText(), 'Delete “Tasks” and all its tasks?');
  await page.dismissAlert();
  const lists = Object.values((await stored()).lists).map((l) => [l.name, l.deleted_at]);
  assert.deepEqual(
    lists.sort((a, b) => a[0].localeCompare(b[0])),
    [
      ['Tasks', null],
      ['Tasks (restored)', null],
    ],
  );
  // The dialog stays open for another choice.
  assert.notEqual(await textOf('.modal .modal-foot'), null);
});

test('a download folder named in user-dirs.dirs is used instead, made when missing', async () => {
  await page.close();
  mkdirSync(join(home, '.config'), { recursive: true });
  writeFileSync(join(home, '.config', 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Fetched files"\n');
  page = await openSession(env);
  await until('the app', async () => (await textOf('.main-header h1')) === 'Today');
  await page.click('button[aria-label="Backup and restore"]');
  await until('the backup dialog', async () => (await textOf('.modal .modal-head h2')) === 'Backup & restore');
  await page.click('.modal .backup-row button.primary');
  const fetched = join(home, 'Fetched files');
  const saved = await until('the backup in the named folder', () => {
    try {
      const names = readdirSync(fetched);
      return names.length === 1 && JSON.parse(readFileSync(join(fetched, names[0]), 'utf8')) && names;
    } catch {
      return false;
    }
  });
  assert.match(saved[0], /^Quillet-backup-\d{4}-\d{2}-\d{2}\.json$/);
  assert.equal(readdirSync(downloads).length, 2);
});

test('a backup that cannot be saved says so, after one try', async () => {
  await page.close();
  // A folder no one can create files in, whoever runs the test.
  writeFileSync(join(home, '.config', 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="/proc"\n');
  page = await openSession(env);
  await until('the app', async () => (await textOf('.main-header h1')) === 'Today');
  await page.click('button[aria-label="Backup and restore"]');
  await until('the backup dialog', async () => (await textOf('.modal .modal-head h2')) === 'Backup & restore');
  await page.click('.modal .backup-row button.primary');
  const said = await until('the failure', () => textOf('.modal .error'));
  assert.match(said, /^The backup was not saved: cannot create \/proc\/Quillet-backup-[\d-]+\.json: .+\.$/);
  assert.equal(await textOf('.modal .notice'), null);
  const lines = page
    .log()
    .split('\n')
    .filter((l) => l.startsWith('download:'));
  assert.equal(lines.length, 1, lines.slice(0, 3).join('\n'));
});
