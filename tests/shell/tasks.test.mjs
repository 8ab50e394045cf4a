// The lists and tasks screens inside the real program, driven through
// WebKitWebDriver: a first start, a task added in Today, edited in the
// lazily loaded detail panel, and found again after a reload.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { scratchHome, openSession, until } from './harness.mjs';

const { env } = scratchHome();
let page;
before(
  async () => {
    page = await openSession(env);
  },
  { timeout: 100000 },
);
after(async () => page?.close());

// Page-side helpers, defined once per document.
const helpers = `
  window.__t = {
    text: (sel) => [...document.querySelectorAll(sel)].map((e) => e.textContent),
    type(el, value) {
      const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
      Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);
      el.dispatchEvent(new Event('input', { bubbles: true }));
    },
    stored: () => JSON.parse(localStorage.getItem('quillet.state.v1')),
  };
`;

async function ready() {
  await until(
    'the app',
    async () => (await page.run('return document.querySelector(".main-header h1")?.textContent ?? null')) === 'Today',
    20000,
  );
  await page.run(helpers);
}

test('a first start shows Today and the list "Tasks"', async () => {
  await ready();
  assert.deepEqual(await page.run('return __t.text(".nav-scroll .nav-item .label")'), ['Tasks']);
});

test('a task added in Today lands in "Tasks" for today and is edited in the detail panel', async () => {
  await page.run(`
    const input = document.querySelector('form.add-task input');
    __t.type(input, 'Smoke test task');
    input.form.requestSubmit();
  `);
  await until('the row', async () =>
    (await page.run('return __t.text("li.task .task-title")')).includes('Smoke test task'),
  );
  const added = await page.run('return Object.values(__t.stored().tasks)[0]');
  const today = await page.run(
    'const d = new Date(); return [d.getFullYear(), String(d.getMonth() + 1).padStart(2, "0"), String(d.getDate()).padStart(2, "0")].join("-")',
  );
  assert.equal(added.my_day_on, today);

  // The detail panel is a module of its own, fetched from the embedded files.
  await page.run('document.querySelector("li.task").click()');
  await until('the detail panel', async () =>
    page.run('return document.querySelector("aside.detail textarea.detail-title") !== null'),
  );
  await page.run(`
    __t.type(document.querySelector('aside.detail textarea.detail-title'), 'Smoke test task, edited');
    document.querySelector('aside.detail .star').click();
  `);
  await until('the stored edit', async () => {
    const t = await page.run('return Object.values(__t.stored().tasks)[0]');
    return t.title === 'Smoke test task, edited' && t.important === true;
  });
});

test('a reload finds the task as it was', async () => {
  await page.run('location.reload()');
  await ready();
  await until('the row after the reload', async () =>
    (await page.run('return __t.text("li.task .task-title")')).includes('Smoke test task, edited'),
  );
  assert.equal(await page.run('return document.querySelector("li.task .star").classList.contains("on")'), true);
});
