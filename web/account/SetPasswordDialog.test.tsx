// @vitest-environment jsdom
// Both forms of the password dialog against a fake auth client.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { typeInto } from '../test/typeInto';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const auth = vi.hoisted(() => ({ signInWithPassword: vi.fn(), updateUser: vi.fn() }));
vi.mock('../backend/client', () => ({ backendClient: { auth } }));

const { SetPasswordDialog, PasswordChangedCloseMs } = await import('./SetPasswordDialog');

let host: HTMLElement;
let root: Root;
const onDone = vi.fn();
const onCancel = vi.fn();
function open(change: boolean) {
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  act(() =>
    root.render(
      change ? (
        <SetPasswordDialog onDone={onDone} onCancel={onCancel} currentEmail="ada@example.com" />
      ) : (
        <SetPasswordDialog onDone={onDone} />
      ),
    ),
  );
}
beforeEach(() => {
  vi.useFakeTimers();
  for (const fn of [auth.signInWithPassword, auth.updateUser, onDone, onCancel]) fn.mockReset();
  auth.signInWithPassword.mockResolvedValue({ error: null });
  auth.updateUser.mockResolvedValue({ error: null });
  history.replaceState(null, '', '/?token_hash=x&type=recovery#frag');
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.useRealTimers();
});

const input = (label: string) => host.querySelector(`input[aria-label="${label}"]`) as HTMLInputElement | null;
const message = () => host.querySelector('.notice, .error')?.textContent ?? null;
const type = typeInto;
async function submit() {
  await act(async () => host.querySelector('form')!.requestSubmit());
}

describe('SetPasswordDialog', () => {
  it('in the recovery form asks only for the new password and cannot be dismissed', () => {
    open(false);
    expect(input('Current password')).toBeNull();
    expect(input('New password')!.placeholder).toBe('At least 8 characters');
    expect(host.querySelector('.modal-close')).toBeNull();
    expect([...host.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Save password']);
  });

  it('saves, strips the address and closes 1.2 s later, submittable again meanwhile', async () => {
    open(false);
    type(input('New password')!, 'new-secret');
    await submit();
    expect(auth.updateUser).toHaveBeenCalledWith({ password: 'new-secret' });
    expect(message()).toBe('Password changed.');
    expect(location.pathname + location.search + location.hash).toBe('/');
    act(() => void vi.advanceTimersByTime(PasswordChangedCloseMs - 1));
    expect(onDone).not.toHaveBeenCalled();
    await submit();
    expect(auth.updateUser).toHaveBeenCalledTimes(2);
    act(() => void vi.advanceTimersByTime(1));
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  it('in the change form stops at a wrong current password without changing it', async () => {
    auth.signInWithPassword.mockResolvedValue({ error: { message: 'Invalid login credentials' } });
    open(true);
    expect(input('New password')!.placeholder).toBe('New password (at least 8 characters)');
    type(input('Current password')!, 'wrong-one');
    type(input('New password')!, 'new-secret');
    await submit();
    expect(auth.signInWithPassword).toHaveBeenCalledWith({ email: 'ada@example.com', password: 'wrong-one' });
    expect(auth.updateUser).not.toHaveBeenCalled();
    expect(message()).toBe('Your current password is not correct.');
    expect(location.search).toBe('?token_hash=x&type=recovery');
  });

  it("shows the service's refusal of a new password and stays open", async () => {
    auth.updateUser.mockResolvedValue({ error: { message: 'Password is too weak' } });
    open(true);
    type(input('Current password')!, 'right-one');
    type(input('New password')!, 'new-secret');
    await submit();
    expect(message()).toBe('Password is too weak');
    act(() => void vi.advanceTimersByTime(5000));
    expect(onDone).not.toHaveBeenCalled();
    act(() => ([...host.querySelectorAll('button')].find((b) => b.textContent === 'Cancel') as HTMLElement).click());
    expect(onCancel).toHaveBeenCalled();
  });
});
