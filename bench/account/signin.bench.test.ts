// From pressing "Sign in" (password) on a fresh device to the first
// completed sync, with TASKS (default 1,000) tasks on the server: the web
// edition in Chromium against the local backend service. ROUNDS (default 3)
// fresh browser profiles; prints each time and the median. On demand:
//   npx vitest run --config bench/account/vitest.config.ts
import { randomUUID } from 'node:crypto';
import { beforeAll, expect, it } from 'vitest';
import { listRecord, taskRecord } from '../../web/test/records';
import { browserSuite, createUser, type Account } from '../../web/test/signed-in/harness';

const TASKS = Number(process.env.TASKS ?? 1000);
const ROUNDS = Number(process.env.ROUNDS ?? 3);

const suite = browserSuite();
let account: Account;

beforeAll(async () => {
  const user = await createUser('signinbench');
  account = user.account;
  const { client, id: userId } = user;
  const at = new Date().toISOString();
  const list = listRecord(randomUUID(), { owner_id: userId, name: 'Bench', updated_at: at });
  const tasks = Array.from({ length: TASKS }, (_, i) =>
    taskRecord(randomUUID(), { list_id: list.id, title: `task ${i}`, created_by: userId, position: i, updated_at: at }),
  );
  const listInsert = await client.from('lists').insert(list);
  if (listInsert.error) throw new Error(listInsert.error.message);
  for (let i = 0; i < tasks.length; i += 500) {
    const { error } = await client.from('tasks').insert(tasks.slice(i, i + 500));
    if (error) throw new Error(error.message);
  }
});

it(`signs in and completes the first sync with ${TASKS} tasks on the server`, async () => {
  const times: number[] = [];
  for (let round = 0; round < ROUNDS; round++) {
    const app = await suite.open();
    const { page } = app;
    await page.locator('.topbar .primary.small').click();
    await page.getByLabel('Email').fill(account.email);
    await page.getByLabel('Password').fill(account.password);
    const submit = page.locator('.auth-form button[type="submit"]');
    // Measured inside the page: from the press to the pill reading " Synced"
    // with every task in the store.
    const ms = await page.evaluate(
      ({ tasks }) =>
        new Promise<number>((resolve) => {
          const button = document.querySelector<HTMLButtonElement>('.auth-form button[type="submit"]')!;
          const t0 = performance.now();
          const check = () => {
            const pill = document.querySelector('.topbar [role="status"]');
            const stored = pill?.textContent === ' Synced' ? localStorage.getItem('quillet.state.v1') : null;
            if (stored && Object.keys(JSON.parse(stored).tasks).length >= tasks) resolve(performance.now() - t0);
            else requestAnimationFrame(check);
          };
          button.click();
          requestAnimationFrame(check);
        }),
      { tasks: TASKS },
    );
    expect(await submit.count()).toBe(0);
    times.push(ms);
    await app.close();
  }
  const median = [...times].sort((a, b) => a - b)[Math.floor(times.length / 2)];
  console.log(
    `sign-in to first sync, ${TASKS} tasks: ${times.map((t) => t.toFixed(0)).join(', ')} ms; median ${median.toFixed(0)} ms`,
  );
});
