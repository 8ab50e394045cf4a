// A new user's first session with the lists and tasks screens, in Chromium,
// signed out: each step builds on the one before, as a person would work.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import type { Browser, Locator, Page } from 'playwright-core';
import { artefactPath, launchBrowser } from '../test/browser';
import { axeViolations } from '../frame/frame-fixture/axe';
import { refuseBackend } from '../test/no-backend';

type Stored = {
  lists: Record<string, { id: string; name: string; position: number; deleted_at: string | null }>;
  tasks: Record<
    string,
    {
      id: string;
      list_id: string;
      title: string;
      notes: string | null;
      completed_at: string | null;
      important: boolean;
      due_at: string | null;
      remind_at: string | null;
      recurrence: string | null;
      my_day_on: string | null;
      assignee_id: string | null;
      position: number;
      deleted_at: string | null;
    }
  >;
  subtasks: Record<string, { task_id: string; title: string; completed_at: string | null; deleted_at: string | null }>;
};

const LocalUserId = '00000000-0000-0000-0000-000000000000';
let browser: Browser;
let page: Page;

const stored = (): Promise<Stored> => page.evaluate(() => JSON.parse(localStorage.getItem('quillet.state.v1')!));
const liveTasks = async () => Object.values((await stored()).tasks).filter((t) => !t.deleted_at);
const taskByTitle = async (title: string) => (await liveTasks()).find((t) => t.title === title)!;
const listByName = async (name: string) =>
  Object.values((await stored()).lists).find((l) => l.name === name && !l.deleted_at)!;

const sidebar = () => page.locator('nav.sidebar');
const navItem = (name: string) => sidebar().locator('.nav-item', { hasText: name }).first();
const rows = () => page.locator('main ul.tasks[aria-label="Tasks"] li.task .task-title');
const row = (title: string) =>
  page.locator('main ul.tasks[aria-label="Tasks"] li.task', {
    has: page.locator('.task-title', { hasText: new RegExp(`^${title}$`) }),
  });
const detail = () => page.locator('aside.detail');
// After the rows' short entry animation.
const shot = async (name: string) => {
  await page.waitForTimeout(250);
  await page.screenshot({ path: artefactPath(`tasks-${name}.png`) });
};

async function addTask(title: string): Promise<void> {
  const input = page.getByPlaceholder('Add a task');
  await input.fill(title);
  await input.press('Enter');
  await expect.poll(() => input.inputValue()).toBe('');
}

async function open(view: string): Promise<void> {
  await navItem(view).click();
  await page.locator('.main-header h1', { hasText: view }).waitFor();
}

/** Drags with the mouse from one element's centre to another's, in small steps like a hand. */
async function drag(from: Locator, to: Locator, below = false): Promise<void> {
  const a = (await from.boundingBox())!;
  const b = (await to.boundingBox())!;
  await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
  await page.mouse.down();
  await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2 + 10, { steps: 3 });
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2 + (below ? 8 : -8), { steps: 12 });
  await page.waitForTimeout(100);
  await page.mouse.up();
  // The drag library swallows clicks for 50 ms after a drop; a page timer set
  // now fires after its own, however loaded the machine is.
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 60)));
}

beforeAll(async () => {
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1280, height: 820 } });
  page.on('pageerror', (error) => console.error(error));
  await refuseBackend(page);
  await page.goto(inject('baseURL') + '/');
  await page.evaluate(() => localStorage.clear());
  await page.reload();
});
afterAll(async () => {
  await browser?.close();
});

describe('a new user', () => {
  it('starts in Today with the list "Tasks" and an empty view', async () => {
    await page.locator('.main-header h1', { hasText: 'Today' }).waitFor();
    await expect.poll(() => sidebar().locator('.nav-scroll .nav-item .label').allTextContents()).toEqual(['Tasks']);
    await page.getByText('Nothing here yet. Add your first task above.').waitFor();
    await shot('first-start');
  });

  it("adds tasks in every smart view, each to the first list with the view's preset", async () => {
    // A second list created first and put on top must not become the target.
    await sidebar().getByPlaceholder('New list').fill('Work');
    await sidebar().getByPlaceholder('New list').press('Enter');
    await page.locator('.main-header h1', { hasText: 'Work' }).waitFor();
    await drag(navItem('Work'), navItem('Tasks'));
    await expect
      .poll(() => sidebar().locator('.nav-scroll .nav-item .label').allTextContents())
      .toEqual(['Work', 'Tasks']);

    const tasksList = await listByName('Tasks');
    const before = Date.now();
    for (const [view, title] of [
      ['Today', 'Water plants'],
      ['Starred', 'Pay rent'],
      ['Scheduled', 'Dentist'],
      ['Assigned to me', 'Report'],
      ['All tasks', 'Read book'],
    ]) {
      await open(view);
      await addTask(title);
      await row(title).waitFor();
    }
    const today = await page.evaluate(() => {
      const d = new Date();
      return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
    });
    const added = await liveTasks();
    expect(added.every((t) => t.list_id === tasksList.id)).toBe(true);
    const by = (title: string) => added.find((t) => t.title === title)!;
    expect(by('Water plants')).toMatchObject({ my_day_on: today, due_at: null, important: false });
    expect(by('Pay rent')).toMatchObject({ important: true, my_day_on: null });
    expect(Date.parse(by('Dentist').due_at!)).toBeGreaterThanOrEqual(before - 1000);
    expect(Date.parse(by('Dentist').due_at!)).toBeLessThanOrEqual(Date.now());
    expect(by('Report')).toMatchObject({ assignee_id: LocalUserId });
    expect(by('Read book')).toMatchObject({ my_day_on: null, important: false, due_at: null, assignee_id: null });

    // Scheduled shows the moment of adding as today.
    await open('Scheduled');
    await expect.poll(() => row('Dentist').locator('.task-meta').textContent()).toContain('Today');
    await open('All tasks');
    await expect
      .poll(() => rows().allTextContents())
      .toEqual(['Read book', 'Report', 'Dentist', 'Pay rent', 'Water plants']);
    await expect.poll(() => navItem('Today').locator('.count').textContent()).toBe('2');
    await shot('all-tasks');
  });

  it('renames a list inline from the sidebar and from the pane title', async () => {
    await navItem('Work').dblclick();
    const edit = sidebar().locator('input.inline-edit');
    await expect.poll(() => edit.evaluate((el) => el === document.activeElement)).toBe(true);
    await edit.fill('Office');
    await edit.press('Enter');
    await navItem('Office').waitFor();

    // Escape leaves the name as it was.
    await navItem('Office').dblclick();
    await sidebar().locator('input.inline-edit').fill('Nope');
    await sidebar().locator('input.inline-edit').press('Escape');
    await navItem('Office').waitFor();

    await navItem('Office').click();
    await page.locator('.main-header h1.editable').click();
    await page.locator('input.inline-edit.title-edit').fill('  Office work  ');
    await page.locator('input.inline-edit.title-edit').press('Enter');
    await page.locator('.main-header h1', { hasText: 'Office work' }).waitFor();
    expect((await listByName('Office work')).name).toBe('Office work');
  });

  it('edits every field of a task in the detail panel', async () => {
    await open('All tasks');
    await row('Read book').click();
    await detail().waitFor();

    // Each keystroke is written at once.
    const title = detail().getByLabel('Title');
    await title.click();
    await title.press('End');
    await title.pressSequentially(' twice');
    await expect.poll(async () => (await liveTasks()).some((t) => t.title === 'Read book twice')).toBe(true);
    // A title is one line: Enter ends the edit and adds nothing.
    await title.press('Enter');
    expect(await title.evaluate((el) => el === document.activeElement)).toBe(false);
    expect(await title.inputValue()).toBe('Read book twice');

    const addStep = detail().getByPlaceholder('Add step');
    await addStep.fill('Chapter 1');
    await addStep.press('Enter');
    await detail().getByPlaceholder('Next step').fill('Chapter 2');
    await detail().getByPlaceholder('Next step').press('Enter');
    await detail().getByRole('button', { name: 'Complete step' }).first().click();
    await detail().getByRole('button', { name: 'Add to Today' }).click();
    await detail().getByRole('button', { name: 'Added to Today' }).waitFor();

    await detail().getByRole('button', { name: 'Remind me' }).click();
    await page.getByRole('dialog', { name: 'Reminder' }).locator('.quick button', { hasText: 'Tomorrow' }).click();
    await detail().getByRole('button', { name: 'Add due date' }).click();
    await page.getByRole('dialog', { name: 'Due date' }).locator('.quick button', { hasText: 'Today' }).click();
    await detail()
      .getByRole('button', { name: /^Repeat/ })
      .click();
    await page.getByRole('menuitemradio', { name: 'Daily' }).click();
    await detail().getByRole('textbox', { name: 'Notes' }).fill('Borrowed from Ann');
    // Signed out there is nobody else to assign to.
    expect(
      await detail()
        .getByRole('button', { name: /^Assignee/ })
        .isDisabled(),
    ).toBe(true);
    await shot('detail-panel');
    expect(await axeViolations(page)).toEqual([]);

    const t = await taskByTitle('Read book twice');
    const due = new Date(t.due_at!);
    expect([due.getHours(), due.getMinutes()]).toEqual([12, 0]);
    expect(new Date(t.remind_at!).getHours()).toBe(9);
    expect(t).toMatchObject({ recurrence: 'FREQ=DAILY', notes: 'Borrowed from Ann' });
    expect(t.my_day_on).not.toBeNull();
    const steps = Object.values((await stored()).subtasks).filter((s) => s.task_id === t.id);
    expect(steps.map((s) => [s.title, s.completed_at !== null])).toEqual([
      ['Chapter 1', true],
      ['Chapter 2', false],
    ]);
    await expect.poll(() => row('Read book twice').locator('.task-meta').textContent()).toContain('1 of 2');

    // Moving from the panel keeps the task's position.
    await detail().getByRole('button', { name: /^List/ }).click();
    await page.getByRole('menuitemradio', { name: 'Office work' }).click();
    const moved = await taskByTitle('Read book twice');
    expect([moved.list_id, moved.position]).toEqual([(await listByName('Office work')).id, t.position]);
  });

  it('completes a repeating task and shows its next occurrence', async () => {
    const before = await taskByTitle('Read book twice');
    await detail().getByRole('button', { name: 'Mark as done' }).click();
    await detail().getByRole('button', { name: 'Mark as not done' }).waitFor();
    await expect.poll(async () => (await liveTasks()).filter((t) => t.title === 'Read book twice').length).toBe(2);
    const next = (await liveTasks()).find((t) => t.title === 'Read book twice' && !t.completed_at)!;
    expect(Date.parse(next.due_at!) - Date.parse(before.due_at!)).toBe(86_400_000);
    // The open one shows due tomorrow; the completed one moves to Completed.
    await expect.poll(() => row('Read book twice').locator('.task-meta').textContent()).toContain('Tomorrow');
    await page.getByRole('button', { name: /Completed/ }).click();
    await page.locator('ul.tasks[aria-label="Completed tasks"] li.task.done', { hasText: 'Read book twice' }).waitFor();
    await shot('repeat-completed');
    await detail().getByRole('button', { name: 'Close' }).click();
  });

  it('reorders tasks and lists with the mouse and the keyboard', async () => {
    await open('All tasks');
    const order = () => rows().allTextContents();
    const start = await order();
    // Mouse: the last task onto the first place.
    await drag(row(start[start.length - 1]), row(start[0]));
    await expect.poll(order).toEqual([start[start.length - 1], ...start.slice(0, -1)]);

    // Touch: a finger held on the first row, then moved below the second.
    const touch = await page.context().newCDPSession(page);
    const [a, b] = [(await row(start[0]).boundingBox())!, (await row(start[1]).boundingBox())!];
    const at = (y: number) => [{ x: a.x + a.width / 2, y }];
    await touch.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: at(a.y + a.height / 2) });
    await page.waitForTimeout(400);
    for (let y = a.y + a.height / 2; y <= b.y + b.height / 2 + 8; y += 8) {
      await touch.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: at(y) });
    }
    await touch.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    await touch.detach();
    await expect.poll(order).toEqual([start[start.length - 1], start[1], start[0], ...start.slice(2, -1)]);
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 60)));

    // Keyboard: pick the first one up by its grip, move it down one place, drop.
    const first = (await order())[0];
    await row(first).hover();
    await page.getByRole('button', { name: `Reorder ${first}` }).focus();
    await page.keyboard.press('Space');
    const told = page.locator('[role="status"]', { hasText: 'Picked up' });
    await expect.poll(() => told.textContent()).toBe(`Picked up \u201c${first}\u201d, place 1 of ${start.length}.`);
    await page.waitForTimeout(150);
    await page.keyboard.press('ArrowDown');
    await page.waitForTimeout(250);
    await page.keyboard.press('Space');
    await expect.poll(async () => (await order())[1]).toBe(first);
    // The dropped row has its grip focused again, and focus moved on right
    // after the drop stays where it went.
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe(`Reorder ${first}`);
    await page.keyboard.press('Space');
    await page.waitForTimeout(150);
    await page.keyboard.press('ArrowUp');
    await page.waitForTimeout(250);
    const kept = await page.evaluate(async () => {
      // The drop and the move of focus in one go, as fast scripted keys arrive.
      document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { code: 'Space', key: ' ', bubbles: true }));
      const input = document.querySelector<HTMLInputElement>('input[placeholder="Add a task"]')!;
      input.focus();
      for (let i = 0; i < 3; i++) await new Promise(requestAnimationFrame);
      return document.activeElement === input;
    });
    expect(kept).toBe(true);
    await expect.poll(async () => (await order())[0]).toBe(first);

    // Completed and reopened from the keyboard, the row moves between the
    // open and the completed tasks, and its check keeps the focus.
    const collapsed = page.getByRole('button', { name: /Completed/, expanded: false });
    const opened = (await collapsed.count()) > 0;
    if (opened) await collapsed.click();
    const id = await row(first).getAttribute('data-sort-id');
    const check = page.locator(`main li.task[data-sort-id="${id}"] button.check`);
    const focused = () => check.evaluate((el) => el === document.activeElement);
    await check.focus();
    await page.keyboard.press('Space');
    await page.locator(`ul.tasks[aria-label="Completed tasks"] li.task[data-sort-id="${id}"]`).waitFor();
    expect(await focused()).toBe(true);
    await page.keyboard.press('Space');
    await expect.poll(async () => (await order())[0]).toBe(first);
    expect(await focused()).toBe(true);
    if (opened) await page.getByRole('button', { name: /Completed/ }).click();

    // Lists: back to Tasks first, by keyboard.
    await page.getByRole('button', { name: 'Reorder Tasks' }).focus();
    await page.keyboard.press('Space');
    await page.waitForTimeout(150);
    await page.keyboard.press('ArrowUp');
    await page.waitForTimeout(250);
    await page.keyboard.press('Space');
    await expect
      .poll(() => sidebar().locator('.nav-scroll .nav-item .label').allTextContents())
      .toEqual(['Tasks', 'Office work']);

    // Scheduled cannot be reordered.
    await open('Scheduled');
    expect(await page.locator('main .drag-grip').count()).toBe(0);
  });

  it('uses the task menu from the keyboard and deletes only after confirmation', async () => {
    await open('All tasks');
    await row('Pay rent').click({ button: 'right' });
    const menu = page.locator('.ctx-menu').first();
    await menu.waitFor();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter'); // "Mark as done"
    await expect.poll(async () => (await taskByTitle('Pay rent')).completed_at).not.toBeNull();
    expect(await page.locator('.ctx-menu').count()).toBe(0);

    // Move to list through the submenu: first in the target.
    await row('Water plants').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Move to list' }).hover();
    await shot('context-submenu');
    // The menu floats over the page outside its landmarks, like any popup.
    expect((await axeViolations(page)).filter((v) => v.id !== 'region')).toEqual([]);
    await page.getByRole('menuitem', { name: 'Office work' }).click();
    await expect
      .poll(async () => (await taskByTitle('Water plants')).list_id)
      .toBe((await listByName('Office work')).id);

    const answers: Array<[string, boolean]> = [];
    page.on('dialog', (dialog) => {
      const accept = answers.length > 0;
      answers.push([dialog.message(), accept]);
      void (accept ? dialog.accept() : dialog.dismiss());
    });
    for (let i = 0; i < 2; i++) {
      await row('Dentist').click({ button: 'right' });
      await page.getByRole('menuitem', { name: 'Delete task' }).click();
    }
    expect(answers).toEqual([
      ['Delete \u201cDentist\u201d?', false],
      ['Delete \u201cDentist\u201d?', true],
    ]);
    await expect.poll(() => row('Dentist').count()).toBe(0);

    // The list, from the pane's options.
    await navItem('Office work').click();
    await page.getByRole('button', { name: 'List options' }).click();
    await page.getByRole('menuitem', { name: 'Delete list' }).click();
    await expect.poll(() => navItem('Office work').count()).toBe(0);
    expect(answers[2][0]).toBe('Delete \u201cOffice work\u201d and all its tasks?');
    page.removeAllListeners('dialog');
  });

  it('finds everything as it was after a reload', async () => {
    await open('All tasks');
    const before = await rows().allTextContents();
    const state = await stored();
    await page.reload();
    await page.locator('.main-header h1', { hasText: 'Today' }).waitFor();
    await open('All tasks');
    await expect.poll(() => rows().allTextContents()).toEqual(before);
    expect(await stored()).toEqual(state);
    // Water plants went with its deleted list.
    expect(before).not.toContain('Water plants');
    await open('Starred');
    await page.getByRole('button', { name: /Completed/ }).click();
    await page.locator('li.task.done', { hasText: 'Pay rent' }).waitFor();
    await shot('after-reload');
  });
});
