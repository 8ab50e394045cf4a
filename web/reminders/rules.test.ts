import { describe, expect, it } from 'vitest';
import { OTHER_USER, USER } from '../test/records';
import { LocalUserId } from '../store';
import { listRecord, taskRecord } from '../test/records';
import { FiredReminders, FiredStorageKey, parseFiredKeys } from './fired';
import { reminderBody, reminderKey, reminderTime, remindsMe } from './rules';
import { MemoryStorage } from './testing';

const AT = '2026-12-05T10:00:00.000Z';

describe('remindsMe', () => {
  it.each([
    ['own task with a reminder', { created_by: USER }, USER, true],
    ['assigned to me by someone else', { created_by: OTHER_USER, assignee_id: USER }, USER, true],
    ['mine, assigned to someone else', { created_by: USER, assignee_id: OTHER_USER }, USER, true],
    ['neither mine nor assigned to me', { created_by: OTHER_USER }, USER, false],
    ['no reminder', { remind_at: null }, USER, false],
    ['empty reminder', { remind_at: '' }, USER, false],
    ['completed', { completed_at: AT }, USER, false],
    ['deleted', { deleted_at: AT }, USER, false],
    ['signed-out store', { created_by: LocalUserId }, LocalUserId, true],
  ])('%s', (_, extra, user, expected) => {
    expect(remindsMe(taskRecord('t', { remind_at: AT, ...extra }), user)).toBe(expected);
  });
});

describe('reminderBody', () => {
  const lists = { g: listRecord('g', { name: 'Groceries' }), e: listRecord('e', { name: '' }) };
  it.each([
    ['named list', 'g', 'Reminder · Groceries'],
    ['list with an empty name', 'e', 'Reminder'],
    ['list not in the state', 'gone', 'Reminder'],
    ['a name the map inherits', 'constructor', 'Reminder'],
  ])('%s', (_, listId, body) => {
    expect(reminderBody(taskRecord('t', { list_id: listId }), lists)).toBe(body);
  });

  it('still names a deleted list', () => {
    const lists = { d: listRecord('d', { name: 'Old', deleted_at: AT }) };
    expect(reminderBody(taskRecord('t', { list_id: 'd' }), lists)).toBe('Reminder · Old');
  });
});

describe('reminder key and time', () => {
  it('keeps the stored text, so another form of the same instant is another reminder', () => {
    const a = taskRecord('t', { remind_at: '2026-12-05T10:00:00.000Z' });
    const b = taskRecord('t', { remind_at: '2026-12-05T10:00:00Z' });
    expect(reminderKey(a)).toBe('t@2026-12-05T10:00:00.000Z');
    expect(reminderKey(b)).not.toBe(reminderKey(a));
    expect(reminderTime(a)).toBe(reminderTime(b));
  });

  it('reads an unreadable time as none', () => {
    expect(reminderTime(taskRecord('t', { remind_at: 'tomorrow-ish' }))).toBeNull();
  });
});

describe('handled reminders in storage', () => {
  it.each([
    ['nothing stored', null, []],
    ['an array of keys', '["a@1","b@2"]', ['a@1', 'b@2']],
    ['not JSON', '{oops', []],
    ['not an array', '{"a":1}', []],
    ['other values dropped', '["a@1",2,null]', ['a@1']],
  ])('%s', (_, text, keys) => {
    expect(parseFiredKeys(text)).toEqual(keys);
  });

  it('stores the last 500 keys and keeps every key in memory', () => {
    const storage = new MemoryStorage();
    const fired = new FiredReminders(storage);
    for (let i = 0; i < 501; i++) fired.add(`k${i}@x`);
    const stored = JSON.parse(storage.getItem(FiredStorageKey)!);
    expect(stored).toHaveLength(500);
    expect(stored[0]).toBe('k1@x');
    expect(stored[499]).toBe('k500@x');
    expect(fired.has('k0@x')).toBe(true);
    // A reload forgets the oldest.
    const reloaded = new FiredReminders(storage);
    expect(reloaded.has('k0@x')).toBe(false);
    expect(reloaded.has('k1@x')).toBe(true);
    expect(reloaded.size).toBe(500);
  });

  it('keeps a key in memory when storage refuses the write, and warns once', () => {
    const storage = new MemoryStorage();
    storage.failWrites = true;
    const warnings: unknown[] = [];
    const fired = new FiredReminders(storage, { warn: (...a: unknown[]) => warnings.push(a) });
    fired.add('a@1');
    fired.add('b@2');
    expect(fired.has('a@1') && fired.has('b@2')).toBe(true);
    expect(warnings).toHaveLength(1);
  });
});
