// @vitest-environment jsdom
// The sign-in sequence, the session bootstrap's sources and sign-out, over
// the real store with the backend, the sync and the links replaced by fakes
// that log what they are asked.
import type { AuthChangeEvent, Session } from '@supabase/supabase-js';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  LocalUserId,
  createList,
  createSubtask,
  createTask,
  deleteTask,
  getState,
  reorderList,
  updateList,
  resetStore,
  setState,
  subscribeState,
  type AppState,
} from '../store';
import type { DiscardAsk } from '../frame/topBarSlots';
import { freshStore } from '../store/testing';
import { OTHER_USER, USER } from '../test/records';
import { createSession, type AccountSession, type SessionDeps } from './session';
import { ExpiredLinkNotice, signInChange } from './signInChange';

const session = (id: string, email?: string) => ({ user: { id, email } }) as unknown as Session;

function harness(search = '') {
  const log: string[] = [];
  let onEvent: (event: AuthChangeEvent, s: Session | null) => void = () => undefined;
  let syncDone: () => void = () => undefined;
  let resetElsewhere: () => void = () => undefined;
  const saved = { session: null as Session | null };
  const view = {
    email: null as string | null,
    signInOpen: false,
    notice: null as string | null,
    recoveryOpen: false,
    ended: null as string | null,
    asked: null as DiscardAsk | null,
  };
  let answer: ((discard: boolean) => void) | null = null;
  const refusal = { user: null as unknown };
  const deps: SessionDeps = {
    auth: {
      getSession: async () => ({ data: { session: saved.session } }),
      onAuthStateChange: (callback) => {
        onEvent = callback;
        return { data: { subscription: { unsubscribe: () => log.push('unsubscribed') } } };
      },
      getUser: async () => ({ error: refusal.user }),
      signOut: async (options) => {
        log.push(options ? `signOut ${options.scope}` : 'signOut');
        // The client announces its own sign-out before it answers.
        onEvent('SIGNED_OUT', null);
        throw new TypeError('Failed to fetch');
      },
    },
    getState,
    setState: (patch) => {
      log.push(`setState ${Object.keys(patch).join(',')}`);
      setState(patch);
    },
    resetStore: () => {
      log.push('resetStore');
      resetStore();
    },
    subscribeState,
    onStateResetElsewhere: (listener) => {
      resetElsewhere = listener;
      return () => (resetElsewhere = () => undefined);
    },
    settleSync: async () => void log.push('settle sync'),
    requestSync: () => {
      log.push(`sync as ${getState().userId}`);
      return new Promise<void>((resolve) => {
        syncDone = resolve;
      });
    },
    setUpSyncTriggers: () => log.push('triggers'),
    reportDevice: () => log.push('device report'),
    forgetPushSubscription: async () => {
      log.push('forget push');
    },
    view: {
      setSignedInEmail: (email) => (view.email = email),
      openSignIn: () => (view.signInOpen = true),
      closeSignIn: () => (view.signInOpen = false),
      setSignInNotice: (text) => (view.notice = text),
      showSignInError: (text) => Object.assign(view, { notice: text, signInOpen: true }),
      openRecovery: () => (view.recoveryOpen = true),
      setSignInEnded: (email) => (view.ended = email),
      askToDiscard: (ask) => {
        log.push(`ask ${ask.kind} ${ask.count}`);
        view.asked = ask;
        return new Promise<boolean>((resolve) => (answer = resolve));
      },
      answerDiscard: (discard) => {
        const resolve = answer;
        answer = null;
        view.asked = null;
        resolve?.(discard);
      },
    },
    links: {
      initDeepLinkAuth: async () => void log.push('deep links'),
      handleRecoveryLink: vi.fn(async () => null as 'recovery' | 'error' | null),
      takeProviderError: vi.fn(() => null as string | null),
      verifyEmailLink: vi.fn(async () => undefined),
    },
    search: () => search,
  };
  const s: AccountSession = createSession(deps);
  const settle = async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  };
  return {
    s,
    log,
    view,
    deps,
    saved,
    emit: (event: AuthChangeEvent, sess: Session | null) => onEvent(event, sess),
    answer: async (discard: boolean) => {
      deps.view.answerDiscard(discard);
      await settle();
    },
    resetElsewhere: () => resetElsewhere(),
    refusal,
    finishSync: async () => {
      syncDone();
      await settle();
    },
    settle,
  };
}

/** Two lists, five tasks (one deleted), three steps, made while signed out. */
function signedOutWork(): void {
  const a = createList('Home');
  const b = createList('Work');
  const tasks = [createTask(a, 'one'), createTask(a, 'two'), createTask(b, 'three'), createTask(b, 'four')];
  tasks.push(createTask(b, 'five'));
  deleteTask(tasks[4]);
  for (const title of ['s1', 's2', 's3']) createSubtask(tasks[0], title);
}

beforeEach(() => freshStore());

const defaultId = () => Object.keys(getState().lists)[0];

describe('the store change at sign-in', () => {
  it('takes over the signed-out store: owners and creators, every record queued lists → tasks → steps', () => {
    signedOutWork();
    const before = getState();
    const patch = signInChange(before, USER)!;
    expect(Object.keys(patch).sort()).toEqual(['lastPull', 'lists', 'outbox', 'tasks', 'userId']);
    expect(Object.values(patch.lists!).map((l) => l.owner_id)).toEqual([USER, USER]);
    expect(Object.values(patch.tasks!).map((t) => t.created_by)).toEqual(Array(5).fill(USER));
    // Nothing else of a record changes, not even its time stamp.
    for (const [id, task] of Object.entries(patch.tasks!))
      expect(task).toEqual({ ...before.tasks[id], created_by: USER });
    expect(patch.outbox!.map((e) => `${e.table}:${e.id}`)).toEqual([
      ...Object.keys(before.lists).map((id) => `lists:${id}`),
      ...Object.keys(before.tasks).map((id) => `tasks:${id}`),
      ...Object.keys(before.subtasks).map((id) => `subtasks:${id}`),
    ]);
    expect(patch.lastPull).toBeNull();
  });

  it("keeps another owner's records in a taken-over store as they are", () => {
    const id = createList('Shared');
    const shared = { ...getState().lists[id], owner_id: OTHER_USER };
    setState({ lists: { [id]: shared } });
    expect(signInChange(getState(), USER)!.lists![id]).toBe(shared);
  });

  it("empties another user's store but keeps the profiles", () => {
    signedOutWork();
    const profiles = {
      [OTHER_USER]: { id: OTHER_USER, email: 'b@example.com', display_name: null, avatar_color: null },
    };
    const state: AppState = { ...getState(), userId: OTHER_USER, profiles, lastPull: '2024-01-01T00:00:00.000Z' };
    expect(signInChange(state, USER)).toEqual({
      userId: USER,
      lists: {},
      tasks: {},
      subtasks: {},
      orgs: {},
      outbox: [],
      orgMembers: [],
      members: [],
      lastPull: null,
    });
  });

  it.each<[string, () => void, boolean]>([
    ['as the start-up made it', () => undefined, true],
    ['beside a list of the user', () => void createList('Work'), true],
    ['with a task, a deleted one too', () => deleteTask(createTask(defaultId(), 'Milk')), false],
    ['renamed', () => updateList(defaultId(), { name: 'Home' }), false],
    ['moved', () => reorderList(defaultId(), null, null), false],
    ['deleted', () => updateList(defaultId(), { deleted_at: '2024-01-01T00:00:00.000Z' }), false],
  ])('holds the default list back from the take-over while it is untouched: %s', (_, touch, held) => {
    createList('Tasks');
    touch();
    const outbox = signInChange(getState(), USER)!.outbox!;
    expect(outbox.filter((e) => e.held)).toEqual(held ? [{ table: 'lists', id: defaultId(), held: true }] : []);
    expect(outbox.filter((e) => e.table === 'lists')).toHaveLength(Object.keys(getState().lists).length);
  });

  it('holds back no list named like the default that is not the first', () => {
    createList('Work');
    createList('Tasks');
    expect(signInChange(getState(), USER)!.outbox!.some((e) => e.held)).toBe(false);
  });

  it('leaves the store of the same user alone', () => {
    expect(signInChange({ ...getState(), userId: USER }, USER)).toBeNull();
  });
});

describe('runSignInSequence', () => {
  it('changes the store before its first wait, then syncs, reports the device and sets up the triggers', async () => {
    signedOutWork();
    const h = harness();
    const done = h.s.runSignInSequence(USER);
    expect(getState().userId).toBe(USER);
    expect(getState().outbox).toHaveLength(10);
    expect(h.log).toEqual(['setState userId,lists,tasks,outbox,lastPull', `sync as ${USER}`]);
    await h.finishSync();
    await done;
    expect(h.log.slice(2)).toEqual(['device report', 'triggers']);
  });

  it('runs once for a sign-in that several sources report, and the triggers once per page', async () => {
    const h = harness();
    void h.s.runSignInSequence(USER);
    void h.s.runSignInSequence(USER);
    await h.finishSync();
    await h.s.signOutUser();
    void h.s.runSignInSequence(USER);
    await h.finishSync();
    void h.s.runSignInSequence(OTHER_USER);
    await h.finishSync();
    expect(h.log.filter((l) => l.startsWith('sync') || l === 'triggers' || l === 'device report')).toEqual([
      `sync as ${USER}`,
      'device report',
      'triggers',
      `sync as ${USER}`,
      'device report',
      `sync as ${OTHER_USER}`,
      'device report',
    ]);
  });
});

describe('the session bootstrap', () => {
  it.each<[string, AuthChangeEvent, boolean, { accepted: boolean; recovery: boolean }]>([
    ['a sign-in', 'SIGNED_IN', true, { accepted: true, recovery: false }],
    ['the restored session', 'INITIAL_SESSION', true, { accepted: true, recovery: false }],
    ['a recovery with a session', 'PASSWORD_RECOVERY', true, { accepted: true, recovery: true }],
    ['a recovery without a session', 'PASSWORD_RECOVERY', false, { accepted: false, recovery: true }],
    ['a sign-in event without a session', 'SIGNED_IN', false, { accepted: false, recovery: false }],
    ['a sign-out made elsewhere', 'SIGNED_OUT', true, { accepted: false, recovery: false }],
    ['a token renewal', 'TOKEN_REFRESHED', true, { accepted: false, recovery: false }],
    ['a user update', 'USER_UPDATED', true, { accepted: false, recovery: false }],
  ])('takes %s', async (_name, event, withSession, expected) => {
    const h = harness();
    h.s.startSessionBootstrap();
    await h.settle();
    h.emit(event, withSession ? session(USER, 'ada@example.com') : null);
    expect({ accepted: h.view.email === 'ada@example.com', recovery: h.view.recoveryOpen }).toEqual(expected);
    expect(getState().userId).toBe(expected.accepted ? USER : LocalUserId);
  });

  it('says the sign-in has ended when the client drops it on its own, keeps the store, and syncs again at the next sign-in', async () => {
    const h = harness();
    h.s.startSessionBootstrap();
    h.emit('SIGNED_IN', session(USER, 'ada@example.com'));
    await h.finishSync();
    createList('Queued');
    h.emit('SIGNED_OUT', null);
    expect([h.view.email, h.view.ended, h.s.syncAllowed()]).toEqual([null, 'ada@example.com', false]);
    expect([getState().userId, getState().outbox.length]).toEqual([USER, 1]);
    h.log.length = 0;
    h.emit('SIGNED_IN', session(USER, 'ada@example.com'));
    expect([h.view.email, h.view.ended, h.log]).toEqual(['ada@example.com', null, [`sync as ${USER}`]]);
  });

  it.each([
    ['a user’s store', USER, 'ada@example.com'],
    ['the signed-out store', LocalUserId, null],
  ])('finds no saved sign-in for %s', async (_name, userId, ended) => {
    setState({
      userId,
      profiles: { [USER]: { id: USER, email: 'ada@example.com', display_name: null, avatar_color: null } },
    });
    const h = harness();
    h.s.startSessionBootstrap();
    await h.settle();
    expect([h.view.email, h.view.ended]).toEqual([null, ended]);
  });

  it('follows another window’s sign-out: signed out here too, and the same user is accepted again', async () => {
    const h = harness();
    h.s.startSessionBootstrap();
    h.emit('SIGNED_IN', session(USER, 'ada@example.com'));
    await h.finishSync();
    h.resetElsewhere();
    expect([h.view.email, h.view.ended, h.s.syncAllowed()]).toEqual([null, null, true]);
    h.emit('SIGNED_IN', session(USER, 'ada@example.com'));
    expect(h.view.email).toBe('ada@example.com');
  });

  it('syncs and reports once when the saved session and its event name the same user', async () => {
    const h = harness();
    setState({ userId: USER });
    h.saved.session = session(USER, 'ada@example.com');
    h.s.startSessionBootstrap();
    h.emit('INITIAL_SESSION', session(USER, 'ada@example.com'));
    await h.settle();
    await h.finishSync();
    expect(h.log.filter((l) => l !== 'deep links')).toEqual([`sync as ${USER}`, 'device report', 'triggers']);
  });

  it('closes the sign-in screen and holds the e-mail of an accepted user; an address-less user keeps the e-mail empty', async () => {
    const h = harness();
    h.view.signInOpen = true;
    h.s.acceptSignedInUser(USER, undefined);
    expect([h.view.signInOpen, h.view.email]).toEqual([false, null]);
  });

  it.each([
    ['?forgot=ada%40example.com', true],
    ['?forgot=', true],
    ['?forgotten=1', false],
  ])('opens the sign-in screen for the address %s', (search, opens) => {
    const h = harness(search);
    h.s.startSessionBootstrap();
    expect(h.view.signInOpen).toBe(opens);
  });

  it.each([
    ['?token_hash=abc&type=signup', ['abc', 'signup']],
    ['?token_hash=abc&type=recovery&x=1', ['abc', 'recovery']],
    ['?token_hash=abc', null],
    ['?token_hash=&type=signup', null],
    ['?type=signup', null],
  ])('verifies the e-mail link in %s only when both values are there', (search, args) => {
    const h = harness(search);
    h.s.startSessionBootstrap();
    const calls = vi.mocked(h.deps.links.verifyEmailLink).mock.calls;
    expect(calls).toEqual(args ? [args] : []);
  });

  it.each([
    ['recovery', { recoveryOpen: true, signInOpen: false, notice: null }],
    ['error', { recoveryOpen: false, signInOpen: true, notice: ExpiredLinkNotice }],
    [null, { recoveryOpen: false, signInOpen: false, notice: null }],
  ] as const)('answers a recovery fragment that gives %s', async (result, expected) => {
    const h = harness();
    vi.mocked(h.deps.links.handleRecoveryLink).mockResolvedValue(result);
    h.s.startSessionBootstrap();
    await h.settle();
    expect(h.view).toMatchObject(expected);
  });

  it.each([
    ['The sign-in was cancelled', { signInOpen: true, notice: 'The sign-in was cancelled' }],
    [null, { signInOpen: false, notice: null }],
  ])("shows a provider's refusal %s on the sign-in screen", (refusal, expected) => {
    const h = harness();
    vi.mocked(h.deps.links.takeProviderError).mockReturnValue(refusal);
    h.s.startSessionBootstrap();
    expect(h.view).toMatchObject(expected);
  });

  it('ends its event subscription in its clean-up', () => {
    const h = harness();
    h.s.startSessionBootstrap()();
    expect(h.log).toContain('unsubscribed');
  });
});

describe('a sign-in the service refuses', () => {
  it.each<[string, unknown, boolean]>([
    [
      'a session the service no longer has',
      Object.assign(new Error('Auth session missing!'), { name: 'AuthSessionMissingError' }),
      true,
    ],
    ['a refused token', { name: 'AuthApiError', status: 401 }, true],
    ['a refused session', { name: 'AuthApiError', status: 403 }, true],
    ['a failed connection', { name: 'AuthRetryableFetchError', status: 0 }, false],
    ['a server failure', { name: 'AuthApiError', status: 500 }, false],
    ['a sign-in that holds', null, false],
  ])('is checked with the service: %s', async (_name, error, ends) => {
    const h = harness();
    h.s.acceptSignedInUser(USER, 'ada@example.com');
    await h.finishSync();
    h.refusal.user = error;
    await h.s.checkSignIn();
    expect([h.view.email, h.view.ended, h.s.syncAllowed()]).toEqual(
      ends ? [null, 'ada@example.com', false] : ['ada@example.com', null, true],
    );
    expect(getState().userId).toBe(USER);
  });

  describe('and a sign-in as another user over its queued changes', () => {
    async function endedWithQueued() {
      const h = harness();
      h.s.startSessionBootstrap();
      h.emit('SIGNED_IN', session(USER, 'ada@example.com'));
      await h.finishSync();
      createList('Queued');
      createList('Also queued');
      h.emit('SIGNED_OUT', null);
      h.log.length = 0;
      h.emit('SIGNED_IN', session(OTHER_USER, 'bob@example.com'));
      await h.settle();
      return h;
    }

    it('asks first; kept, the other sign-in ends here only and the first user’s store waits for it', async () => {
      const h = await endedWithQueued();
      expect([h.log, h.view.asked]).toEqual([['ask switch 2'], { kind: 'switch', count: 2, email: 'ada@example.com' }]);
      // Nothing syncs while the store is the first user's and the sign-in the second's.
      expect(h.s.syncAllowed()).toBe(false);
      expect(getState().userId).toBe(USER);
      await h.answer(false);
      expect(h.log.slice(1)).toEqual(['signOut local']);
      expect([h.view.email, h.view.ended, getState().userId, getState().outbox.length]).toEqual([
        null,
        'ada@example.com',
        USER,
        2,
      ]);
    });

    it('discarded, the store is reset for the other user and synced', async () => {
      const h = await endedWithQueued();
      await h.answer(true);
      expect(h.log.slice(1)).toEqual([
        'setState userId,lists,tasks,subtasks,orgs,outbox,orgMembers,members,lastPull',
        `sync as ${OTHER_USER}`,
      ]);
      expect([h.view.email, h.view.ended, getState().outbox]).toEqual(['bob@example.com', null, []]);
    });

    it('takes another window’s answer: its reset for the other user closes the question here', async () => {
      const h = await endedWithQueued();
      // Another window's store change arrives like any other.
      setState({ userId: OTHER_USER, lists: {}, outbox: [] }, true);
      await h.settle();
      expect([h.view.asked, h.log.slice(1)]).toEqual([null, [`sync as ${OTHER_USER}`]]);
    });
  });
});

describe('signOutUser', () => {
  it('syncs, asks about what is still queued, and keeps everything when the user cancels', async () => {
    const h = harness();
    signedOutWork();
    h.s.acceptSignedInUser(USER, 'ada@example.com');
    await h.finishSync();
    h.log.length = 0;
    const out = h.s.signOutUser();
    await h.settle();
    expect([h.log, h.view.asked]).toEqual([['settle sync', 'ask sign-out 10'], { kind: 'sign-out', count: 10 }]);
    await h.answer(false);
    expect(await out).toBe(false);
    expect([h.log.length, h.view.email, getState().userId, getState().outbox.length]).toEqual([
      2,
      'ada@example.com',
      USER,
      10,
    ]);
  });

  it('forgets push, signs out, discards the store and the users, also when the service is unreachable', async () => {
    const h = harness();
    signedOutWork();
    h.s.startSessionBootstrap();
    h.s.acceptSignedInUser(USER, 'ada@example.com');
    await h.finishSync();
    h.log.length = 0;
    const out = h.s.signOutUser();
    await h.settle();
    await h.answer(true);
    expect(await out).toBe(true);
    // Its own sign-out event is no ended sign-in.
    expect(h.view.ended).toBeNull();
    expect(h.log).toEqual(['settle sync', 'ask sign-out 10', 'forget push', 'signOut', 'resetStore']);
    expect([h.view.email, getState().userId, Object.keys(getState().lists).length]).toEqual([null, LocalUserId, 0]);
    expect(localStorage.getItem('quillet.state.v1')).toBeNull();
    // The same user signing in again is accepted and synced again.
    h.s.acceptSignedInUser(USER, 'ada@example.com');
    expect([h.view.email, h.log.at(-1)]).toEqual(['ada@example.com', `sync as ${USER}`]);
  });
});
