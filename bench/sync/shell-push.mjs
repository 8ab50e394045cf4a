// The sync push inside the real program: a signed-in page of a fresh account
// gets TASKS new tasks queued in its stored state (as a restore queues them),
// reloads, and pushes them. Two programs take turns, round by round: the one
// built (its page reaches the service's REST requests without CORS
// preflights) and the same one built from a front end that names no service
// (the web view then preflights every update, as before). The service sits
// behind a proxy at the compiled address that writes down every request; a
// push is timed there, from its first update to the end of its last insert.
// Run through bench/sync/shell-push.sh.
import { loadavg } from 'node:os';
import { openSession, startWindowManager, until } from '../../tests/shell/harness.mjs';
import { startService, homeWithBrowser, topBarText, clickButton } from '../../tests/shell/signin-env.mjs';
import { recordingProxy } from '../../tests/shell/recording-proxy.mjs';

const [withAllowance, withoutAllowance] = process.argv.slice(2);
const TASKS = Number(process.env.TASKS ?? 1000);
const ROUNDS = Number(process.env.ROUNDS ?? 3);
const ServicePort = 54322;

const load = () =>
  loadavg()
    .map((x) => x.toFixed(1))
    .join(' ');

async function pushOnce(program, proxy, round) {
  const { env } = homeWithBrowser(`shellpush-${Date.now()}-${round}@example.com`);
  const page = await openSession({ ...env, QUILLET_BINARY: program }, [], program);
  try {
    await until('the sign-in button', () => clickButton(page, 'Sign in'));
    await until('the provider buttons', () => clickButton(page, 'Continue with Google'));
    await until('signed in and synced', async () => /Synced/.test(await topBarText(page)), 60000);
    await page.run(
      `const [n] = arguments;
       const s = JSON.parse(localStorage.getItem('quillet.state.v1'));
       const listId = Object.keys(s.lists)[0];
       const at = new Date().toISOString();
       const tasks = { ...s.tasks };
       const outbox = [...s.outbox];
       for (let i = 0; i < n; i++) {
         const id = crypto.randomUUID();
         tasks[id] = { id, list_id: listId, title: 'Task number ' + i, notes: null, completed_at: null,
           important: false, due_at: null, remind_at: null, recurrence: null, my_day_on: null,
           assignee_id: null, created_by: s.userId, position: -i, updated_at: at, deleted_at: null };
         outbox.push({ table: 'tasks', id });
       }
       localStorage.setItem('quillet.state.v1', JSON.stringify({ ...s, tasks, outbox }));
       location.reload();`,
      TASKS,
    );
    const from = proxy.log.length;
    await until(
      'the push',
      async () => {
        const left = await page.run(
          `const s = JSON.parse(localStorage.getItem('quillet.state.v1'));
           return s && Object.keys(s.tasks).length >= arguments[0] ? s.outbox.length : -1;`,
          TASKS,
        );
        return left === 0;
      },
      600000,
    );
    const seen = proxy.log.slice(from);
    const first = seen.findIndex((e) => e.method === 'PATCH' && e.url.startsWith('/rest/v1/tasks?id=eq.'));
    const last = seen.findLastIndex((e) => e.method === 'POST' && e.url.startsWith('/rest/v1/tasks'));
    const push = seen.slice(first, last + 1);
    const byMethod = {};
    for (const e of push) byMethod[e.method] = (byMethod[e.method] ?? 0) + 1;
    return { ms: push.at(-1).end - push[0].start, roundTrips: push.length, byMethod };
  } finally {
    await page.close();
  }
}

const stopWm = startWindowManager();
const stopService = await startService(ServicePort);
const proxy = await recordingProxy(54321, ServicePort);
try {
  console.log(`${TASKS} new tasks, ${ROUNDS} rounds; load average at start: ${load()}`);
  const results = { allowance: [], preflights: [] };
  for (let round = 0; round < ROUNDS; round++) {
    for (const [kind, program] of [
      ['preflights', withoutAllowance],
      ['allowance', withAllowance],
    ]) {
      const r = await pushOnce(program, proxy, `${round}-${kind}`);
      results[kind].push(r);
      console.log(
        `round ${round + 1}, ${kind}: ${Math.round(r.ms)} ms, ${r.roundTrips} round trips ${JSON.stringify(r.byMethod)} (load ${load()})`,
      );
    }
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const ms = (kind) => median(results[kind].map((r) => r.ms));
  console.log(
    `medians: preflights ${Math.round(ms('preflights'))} ms, allowance ${Math.round(ms('allowance'))} ms, ` +
      `allowance / preflights ${(ms('allowance') / ms('preflights')).toFixed(2)}; load average at end: ${load()}`,
  );
} finally {
  await proxy.close();
  await stopService();
  stopWm();
}
