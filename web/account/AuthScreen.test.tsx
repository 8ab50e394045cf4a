// @vitest-environment jsdom
// The sign-in screen's own rules, with the backend client and the provider
// calls replaced by fakes: which buttons show, what each press sends and
// which message follows.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ProviderSettings } from './providers';
import { typeInto } from '../test/typeInto';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const h = vi.hoisted(() => ({
  settings: { google: false, azure: false } as ProviderSettings,
  isShell: false,
  signIn: vi.fn(),
  signUp: vi.fn(),
  provider: vi.fn(),
  reset: vi.fn(),
  sequence: vi.fn(async (_id: string) => undefined),
}));

vi.mock('../backend/client', () => ({
  get isShell() {
    return h.isShell;
  },
  backendClient: { auth: { signInWithPassword: h.signIn, signUp: h.signUp } },
}));
vi.mock('./providers', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./providers')>()),
  getProviderSettings: async () => h.settings,
  signInWithProvider: h.provider,
  requestPasswordReset: h.reset,
}));
vi.mock('./index', () => ({ runSignInSequence: h.sequence }));

const { AuthScreen } = await import('./AuthScreen');
const { readProviderSettings, EmailPattern } = await import('./providers');

let host: HTMLElement;
let root: Root;
const onSignedIn = vi.fn();
async function open(props: { notice?: string; initialEmail?: string; forgot?: boolean } = {}) {
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  await act(async () =>
    root.render(<AuthScreen onClose={() => undefined} onSignedIn={onSignedIn} initialEmail="" {...props} />),
  );
}
beforeEach(() => {
  h.settings = { google: false, azure: false };
  h.isShell = false;
  for (const fn of [h.signIn, h.signUp, h.provider, h.reset, h.sequence, onSignedIn]) fn.mockReset();
});
afterEach(() => {
  if (!host) return;
  act(() => root.unmount());
  host.remove();
  host = undefined as unknown as HTMLElement;
});

const byText = (text: string) =>
  [...host.querySelectorAll('button')].find((b) => b.textContent?.trim() === text.trim()) as HTMLButtonElement;
const field = (name: 'email' | 'password') => host.querySelector(`input[type="${name}"]`) as HTMLInputElement;
const message = () => host.querySelector('.notice, .error');
const type = typeInto;
async function press(button: HTMLElement) {
  await act(async () => button.click());
}
async function submit() {
  await act(async () => host.querySelector('form')!.requestSubmit());
}

describe('provider settings', () => {
  it.each([
    [{ external: { google: true, azure: false } }, { google: true, azure: false }],
    [{ external: { google: 1, azure: 'yes' } }, { google: true, azure: true }],
    [{ external: null }, { google: false, azure: false }],
    [{}, { google: false, azure: false }],
    ['not an object', { google: false, azure: false }],
    [null, { google: false, azure: false }],
  ])('reads %j as %j', (body, settings) => {
    expect(readProviderSettings(body)).toEqual(settings);
  });

  it.each([
    [{ google: true, azure: true }, [' Continue with Google', ' Continue with Microsoft'], true],
    [{ google: true, azure: false }, [' Continue with Google'], true],
    [{ google: false, azure: false }, [], false],
  ])('with %j shows %j and the divider: %s', async (settings, buttons, divider) => {
    h.settings = settings;
    await open();
    expect([...host.querySelectorAll('.oauth-btn')].map((b) => b.textContent)).toEqual(buttons);
    expect(host.querySelector('.divider-text') !== null).toBe(divider);
  });
});

describe('the e-mail check of "Forgot password?"', () => {
  it.each([
    ['ada@example.com', true],
    ['a@b.c', true],
    ['ada@example', false],
    ['', false],
    ['ada example@x.com', false],
    ['ada@@example.com', false],
    ['@example.com', false],
    ['ada@.com', false],
    ['ada@x.y.z', true],
  ])('%j is usable: %s', (email, ok) => {
    expect(EmailPattern.test(email)).toBe(ok);
  });

  it('asks for an address first and sends nothing for an unusable one', async () => {
    await open({ initialEmail: 'ada@example' });
    await press(byText('Forgot password?'));
    expect([message()?.className, message()?.textContent]).toEqual(['error', 'Enter your email above first.']);
    expect(h.reset).not.toHaveBeenCalled();
  });

  it.each([
    ['sent', 'We sent you an email with a link to set a new password.'],
    ['browser', 'Continue in your browser to reset your password.'],
  ])('shows the good news for "%s"', async (outcome, text) => {
    h.reset.mockResolvedValue(outcome);
    await open({ initialEmail: 'ada@example.com', forgot: true });
    expect(byText('Forgot password?').className).toBe('link-btn hint');
    await press(byText('Forgot password?'));
    expect(h.reset).toHaveBeenCalledWith('ada@example.com');
    expect([message()?.className, message()?.textContent]).toEqual(['notice', text]);
  });

  it("shows a shell's plain-text refusal as it is", async () => {
    h.reset.mockRejectedValue('Not allowed to open url x');
    await open({ initialEmail: 'ada@example.com' });
    await press(byText('Forgot password?'));
    expect(message()?.textContent).toBe('Not allowed to open url x');
    expect(byText('Sign in').disabled).toBe(false);
  });
});

describe('the password form', () => {
  it('shows the notice it opened with until the next action, and a mode switch keeps the fields', async () => {
    await open({ notice: 'This link has expired or was already used. Ask for a new one below.' });
    expect(message()?.className).toBe('error');
    type(field('email'), 'ada@example.com');
    type(field('password'), 'secret-pass');
    await press(byText('Create account'));
    expect(message()).toBeNull();
    expect(host.querySelector('h1')!.textContent).toBe('Create your account');
    expect([field('email').value, field('password').value, field('password').placeholder]).toEqual([
      'ada@example.com',
      'secret-pass',
      'At least 8 characters',
    ]);
    expect(byText('Forgot password?')).toBeUndefined();
  });

  it.each([
    [false, { emailRedirectTo: location.origin }],
    [true, {}],
  ])('signs up (shell: %s) and shows the inbox notice when there is no session yet', async (shell, options) => {
    h.isShell = shell;
    h.signUp.mockResolvedValue({ data: { session: null, user: { email: 'ada@example.com' } }, error: null });
    await open();
    await press(byText('Create account'));
    type(field('email'), 'ada@example.com');
    type(field('password'), 'secret-pass');
    await submit();
    expect(h.signUp).toHaveBeenCalledWith({ email: 'ada@example.com', password: 'secret-pass', options });
    expect(message()?.textContent).toBe('Check your inbox to confirm your email, then sign in.');
    expect([field('email').value, host.querySelector('h1')!.textContent]).toEqual([
      'ada@example.com',
      'Create your account',
    ]);
    expect(onSignedIn).not.toHaveBeenCalled();
  });

  it('runs the sign-in sequence before reporting the signed-in e-mail', async () => {
    h.signIn.mockResolvedValue({
      data: { session: { user: { id: 'u1' } }, user: { email: 'Ada@Example.com' } },
      error: null,
    });
    await open();
    type(field('email'), 'ada@example.com');
    type(field('password'), 'secret-pass');
    await submit();
    expect(h.sequence).toHaveBeenCalledWith('u1');
    expect(onSignedIn).toHaveBeenCalledWith('Ada@Example.com');
  });

  it("shows the service's answer to a wrong password", async () => {
    h.signIn.mockResolvedValue({
      data: { session: null, user: null },
      error: { message: 'Invalid login credentials' },
    });
    await open();
    type(field('email'), 'ada@example.com');
    type(field('password'), 'wrong-pass');
    await submit();
    expect(message()?.textContent).toBe('Invalid login credentials');
    expect(byText('Sign in').disabled).toBe(false);
  });
});

describe('a provider button', () => {
  it.each([
    [true, 'Finish signing in in your browser. Quillet will continue automatically.', false],
    [false, null, true],
  ])('inside the shell: %s', async (shell, text, staysBusy) => {
    h.isShell = shell;
    h.settings = { google: true, azure: false };
    h.provider.mockResolvedValue(undefined);
    await open();
    await press(host.querySelector('.oauth-btn') as HTMLElement);
    expect(h.provider).toHaveBeenCalledWith('google');
    expect(message()?.textContent ?? null).toBe(text);
    expect((host.querySelector('.oauth-btn') as HTMLButtonElement).disabled).toBe(staysBusy);
  });
});
