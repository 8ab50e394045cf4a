// Benchmark-only page: the page store started as the app does, and the backup
// service over it, each step run as a task of its own.
import * as store from '../../../web/store';
import { backupText, buildBackup, parseBackup, restoreBackup } from '../../../web/backup/BackupService';
import { sampleRecords } from '../../../web/test/records';
import { LocalUserId } from '../../../web/store/types';

type Timed = { ms: number; longestTask: number; tasks: number[] };

const longTasks: { start: number; duration: number }[] = [];
new PerformanceObserver((list) => {
  for (const e of list.getEntries()) longTasks.push({ start: e.startTime, duration: e.duration });
}).observe({ type: 'longtask', buffered: true });

// Two frames and a task, so that work the step left behind is counted too.
const settled = () =>
  new Promise<void>((ok) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(ok, 50))));

async function timed(step: () => void): Promise<Timed> {
  const from = performance.now();
  let ms = 0;
  await new Promise<void>((ok) =>
    setTimeout(() => {
      const start = performance.now();
      step();
      ms = performance.now() - start;
      ok();
    }),
  );
  await settled();
  const tasks = longTasks.filter((t) => t.start >= from).map((t) => Math.round(t.duration));
  return { ms, longestTask: Math.max(0, ...tasks), tasks };
}

let text = '';

const bench = {
  seed(size: number): { tasks: number; saved: boolean; stateChars: number } {
    const { lists, tasks, subtasks } = sampleRecords(size, {
      userId: LocalUserId,
      at: new Date().toISOString(),
      newId: store.newId,
    });
    store.pageStore().setState({ lists, tasks, subtasks });
    const s = store.pageStore();
    return {
      tasks: Object.keys(s.getState().tasks).length,
      saved: !s.savesFailing(),
      stateChars: JSON.stringify(s.getState()).length,
    };
  },
  async backup(): Promise<Timed & { bytes: number }> {
    const result = await timed(() => {
      text = backupText(buildBackup());
    });
    return { ...result, bytes: text.length };
  },
  /** Into the store as it is, or into an emptied one (a new device) when `fresh`. */
  async restore(
    fresh: boolean,
  ): Promise<
    Timed & { taken: number; refused: string | null; tasksAfter: number; saved: boolean; stateChars: number }
  > {
    if (fresh) store.pageStore().reset();
    let taken = 0;
    let refused: string | null = null;
    const result = await timed(() => {
      try {
        taken = restoreBackup(parseBackup(text)).tasks;
      } catch (e) {
        // The device cannot store it: nothing was taken in, and the message says why.
        refused = e instanceof Error ? e.message : String(e);
      }
    });
    const s = store.pageStore();
    return {
      ...result,
      taken,
      refused,
      tasksAfter: Object.keys(s.getState().tasks).length,
      saved: !s.savesFailing(),
      stateChars: JSON.stringify(s.getState()).length,
    };
  },
};

store.initStore();
(window as unknown as { bench: typeof bench }).bench = bench;
document.title = 'ready';
