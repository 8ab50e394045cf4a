import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LocalUserId, type AppState } from '../store';
import { OTHER_USER, USER } from '../test/records';
import { startReminders } from './start';
import { stateOf } from './testing';

let state: AppState;
let listeners: Array<() => void>;
const change = (patch: Partial<AppState> = {}) => {
  state = { ...state, ...patch };
  listeners.forEach((l) => l());
};

function start(opts: { mobile?: boolean; push?: boolean }) {
  const calls = { poll: 0, schedule: 0, subscribe: 0 };
  startReminders({
    isMobileShell: opts.mobile ?? false,
    isPushSupported: () => opts.push ?? false,
    getState: () => state,
    subscribeState: (l) => {
      listeners.push(l);
      return () => undefined;
    },
    pollReminders: () => void calls.poll++,
    scheduleOsReminders: async () => void calls.schedule++,
    subscribePush: async () => void calls.subscribe++,
    timers: { setTimeout, clearTimeout: (h) => clearTimeout(h as number), setInterval },
  });
  return calls;
}

beforeEach(() => {
  vi.useFakeTimers();
  state = stateOf([], [], LocalUserId);
  listeners = [];
});
afterEach(() => vi.useRealTimers());

describe('startReminders', () => {
  it('polls at once and every 20 seconds, also after a sign-out', () => {
    const calls = start({});
    expect(calls.poll).toBe(1);
    vi.advanceTimersByTime(19_999);
    expect(calls.poll).toBe(1);
    vi.advanceTimersByTime(1);
    change({ userId: LocalUserId });
    vi.advanceTimersByTime(40_000);
    expect(calls.poll).toBe(4);
    expect(calls.schedule).toBe(0);
  });

  it('in the mobile shell, schedules 1.5 s after the last of a burst of changes, and never polls', () => {
    const calls = start({ mobile: true });
    vi.advanceTimersByTime(1_500);
    expect(calls.schedule).toBe(1);
    for (let i = 0; i < 10; i++) {
      change();
      vi.advanceTimersByTime(100);
    }
    vi.advanceTimersByTime(1_399);
    expect(calls.schedule).toBe(1);
    vi.advanceTimersByTime(1);
    expect(calls.schedule).toBe(2);
    expect(calls.poll).toBe(0);
    expect(calls.subscribe).toBe(0);
  });

  it('attempts a push subscription at once and on every change of user', () => {
    const calls = start({ push: true });
    expect(calls.subscribe).toBe(1);
    change();
    expect(calls.subscribe).toBe(1);
    change({ userId: USER });
    change({ userId: USER });
    expect(calls.subscribe).toBe(2);
    change({ userId: OTHER_USER });
    change({ userId: LocalUserId });
    expect(calls.subscribe).toBe(4);
  });

  it('makes no push attempt where push is not supported', () => {
    const calls = start({});
    change({ userId: USER });
    expect(calls.subscribe).toBe(0);
  });
});
