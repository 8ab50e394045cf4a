// Changes written through another client reach a signed-in page of the web
// edition by its realtime channel, with the page's minute timer held so that
// nothing else can bring them.
import { randomUUID } from 'node:crypto';
import { beforeAll, describe, expect, it } from 'vitest';
import { listRecord, taskRecord } from '../test/records';
import {
  browserSuite,
  createUser,
  realtimeJoined,
  signInWithPassword,
  storedText,
  type User,
} from '../test/signed-in/harness';

const suite = browserSuite();
let user: User;
beforeAll(async () => {
  user = await createUser('realtime');
});

/** Writes a list and a task of it as another client of the same user; gives the task's id. */
async function writeElsewhere(title: string): Promise<string> {
  const { client: server, id: userId } = user;
  const listId = randomUUID();
  const stamp = new Date().toISOString();
  const list = listRecord(listId, { owner_id: userId, name: `${title} list`, updated_at: stamp });
  expect((await server.from('lists').insert(list)).error).toBeNull();
  const task = taskRecord(randomUUID(), { list_id: listId, title, created_by: userId, updated_at: stamp });
  expect((await server.from('tasks').insert(task)).error).toBeNull();
  return task.id;
}

describe('realtime in a signed-in page', () => {
  it('brings a task written elsewhere once the channel has joined', async () => {
    const app = await suite.signedIn(user.account, { holdSyncTimer: true, joined: true });
    const id = await writeElsewhere('Buy stamps');
    await expect.poll(() => storedText(app.page), { timeout: 15_000 }).toContain(id);
  });

  it('brings a task written between the sign-in pull and the join, when the join comes', async () => {
    const app = await suite.open({ holdSyncTimer: true });
    const release = app.traffic.holdRealtime();
    await signInWithPassword(app.page, user.account);
    // The join is sent once the sign-in's sync has ended; it waits in the harness.
    await expect.poll(() => app.traffic.joins, { timeout: 15_000 }).toContain('realtime:quillet');
    const id = await writeElsewhere('Post the letter');
    expect(await storedText(app.page)).not.toContain(id);
    release();
    await realtimeJoined(app);
    await expect.poll(() => storedText(app.page), { timeout: 15_000 }).toContain(id);
  });
});
