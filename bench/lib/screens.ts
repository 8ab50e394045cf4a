// What the tasks screens' benchmarks share, in Chromium (bench/tasks) and in
// the desktop shell (bench/shell-screens): the stored state they open, the
// views they switch between, and the page-side parts of the switches and of
// their floor. The page-side functions reference nothing outside their own
// body, so each can be handed to Playwright as a function or sent to
// WebDriver as its source text.
import { LocalUserId } from '../../web/store/types';
import { todayKey } from '../../web/tasks/views';
import { sampleRecords } from '../../web/test/records';
import { signedOutStateText } from '../../web/test/storedState';

export { STATE_KEY } from '../../web/store/store';

/** The views switched between, in turn. */
export const views = ['Today', 'Starred', 'Scheduled', 'List 1', 'All tasks'];

/** The signed-out store's text with five lists and the fixture module's varied tasks and steps. */
export function storeOf(size: number): string {
  const { lists, tasks, subtasks } = sampleRecords(size, {
    userId: LocalUserId,
    at: new Date().toISOString(),
    today: todayKey(),
  });
  return signedOutStateText(Object.values(lists), Object.values(tasks), subtasks);
}

/**
 * Installed before the page's scripts: notes the moment after the first frame
 * that shows a task row, and the paint after every keystroke in a text area.
 * `fromEvent`: a key's time starts at its event's time stamp (Chromium's
 * counts from the input's arrival); otherwise at its dispatch to the page.
 */
export function probe(fromEvent = true) {
  const w = window as unknown as { firstRowPainted?: number; keyLatencies: number[] };
  w.keyLatencies = [];
  const afterPaint = (fn: () => void) => requestAnimationFrame(() => setTimeout(fn, 0));
  const observer = new MutationObserver(() => {
    if (!document.querySelector('li.task')) return;
    observer.disconnect();
    afterPaint(() => (w.firstRowPainted = performance.now()));
  });
  observer.observe(document, { childList: true, subtree: true });
  // On the window, first of all: the app's text fields end their keys there.
  window.addEventListener(
    'keydown',
    (event) => {
      if (!(event.target instanceof HTMLTextAreaElement)) return;
      const start = fromEvent ? event.timeStamp : performance.now();
      afterPaint(() => w.keyLatencies.push(performance.now() - start));
    },
    true,
  );
}

/** Milliseconds from the click on the sidebar entry labelled `label` to the paint after it. */
export function clickSidebarEntry(label: string): Promise<number> {
  return new Promise<number>((resolve) => {
    const button = [...document.querySelectorAll<HTMLButtonElement>('nav.sidebar .nav-item')].find(
      (b) => b.querySelector('.label')?.textContent === label,
    )!;
    const t0 = performance.now();
    button.click();
    requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - t0), 0));
  });
}

/** Waits for `n` frames, each with a task after it. */
export async function waitFrames(n: number): Promise<void> {
  for (let i = 0; i < n; i++) await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
}

/** Keeps the app pane's markup, shown for `view`, for the floor. */
export function keepMarkup(view: string): void {
  const w = window as unknown as { markup?: Record<string, { cls: string; html: string }> };
  const app = document.querySelector<HTMLElement>('.panes > main.main:not(.floor)')!;
  w.markup ??= {};
  w.markup[view] = { cls: app.className, html: app.innerHTML };
}

/**
 * The floor of a view switch, in the same page: a twin of the app's pane,
 * shown while the pane is hidden, holding the markup the app showed for
 * `from`. Then `floorSwitch(to)`, then `hideFloor()`.
 */
export function showFloor(from: string): void {
  const w = window as unknown as { markup: Record<string, { cls: string; html: string }> };
  const app = document.querySelector<HTMLElement>('.panes > main.main:not(.floor)')!;
  let twin = document.querySelector<HTMLElement>('main.floor');
  if (!twin) {
    twin = document.createElement('main');
    app.after(twin);
  }
  twin.className = `${w.markup[from].cls} floor`;
  twin.innerHTML = w.markup[from].html;
  twin.style.display = '';
  app.style.display = 'none';
}

/** Milliseconds from putting in the markup the app showed for `to`, with plain DOM, to the paint after it. */
export function floorSwitch(to: string): Promise<number> {
  return new Promise<number>((resolve) => {
    const w = window as unknown as { markup: Record<string, { cls: string; html: string }> };
    const twin = document.querySelector<HTMLElement>('main.floor')!;
    const t0 = performance.now();
    twin.className = `${w.markup[to].cls} floor`;
    twin.innerHTML = w.markup[to].html;
    requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - t0), 0));
  });
}

/** Hides the floor's twin and shows the app's pane again. */
export function hideFloor(): void {
  document.querySelector<HTMLElement>('main.floor')!.style.display = 'none';
  document.querySelector<HTMLElement>('.panes > main.main:not(.floor)')!.style.display = '';
}

/**
 * Takes the floor's twin and its kept markup out of the page: they are not
 * the app's, and they make each of its keys dearer (the browser's form
 * filling and selection work walks their buttons too).
 */
export function dropFloor(): void {
  document.querySelector('main.floor')?.remove();
  delete (window as unknown as { markup?: unknown }).markup;
}

// Statistics and the printed columns.
export const sorted = (xs: number[]) => [...xs].sort((a, b) => a - b);
export const median = (xs: number[]) => sorted(xs)[Math.floor(xs.length / 2)];
export const ms = (x: number) => x.toFixed(1).padStart(7);
export const ratio = (a: number, b: number) => (a / b).toFixed(2);
