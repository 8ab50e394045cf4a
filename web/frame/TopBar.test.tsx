// @vitest-environment jsdom
// The top bar's forms, its start effects and the account menu's items, with
// the screens it opens replaced by probes that record what they were given.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import * as account from '../account/view';
import { TopBar, type TopBarProps } from './TopBar';
import type {
  AuthScreenProps,
  DeleteAccountDialogProps,
  SetPasswordDialogProps,
  TopBarScreens,
  TopBarServices,
} from './topBarSlots';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const h = {
  calls: [] as string[],
  admin: new Map<string, (answer: boolean) => void>(),
  auth: undefined as AuthScreenProps | undefined,
  setPassword: [] as SetPasswordDialogProps[],
  del: undefined as DeleteAccountDialogProps | undefined,
  signOut: undefined as undefined | (() => void),
};

// The real account view, with the session's and the updates' work recorded.
const services: TopBarServices = {
  account: {
    getView: account.getAccountView,
    subscribe: account.subscribeAccountView,
    openSignIn: account.openSignIn,
    closeSignIn: account.closeSignIn,
    closeRecovery: account.closeRecovery,
    setSignedInEmail: account.setSignedInEmail,
    answerDiscard: account.answerDiscard,
    signOut: () =>
      new Promise<void>((resolve) => {
        h.signOut = resolve;
      }),
    startSessionBootstrap: () => {
      h.calls.push('bootstrap');
      return () => h.calls.push('bootstrap ended');
    },
  },
  isPlatformAdmin: () => {
    h.calls.push('admin check');
    return new Promise<boolean>((resolve) => h.admin.set(String(h.admin.size), resolve));
  },
  applyVersionRule: () => {
    h.calls.push('version rule');
    return false;
  },
  armDailyUpdateCheck: () => {
    h.calls.push('update timer');
    return () => h.calls.push('update timer cancelled');
  },
};

const screens: TopBarScreens = {
  AuthScreen: (p) => {
    h.auth = p;
    return <div data-probe="auth" />;
  },
  SetPasswordDialog: (p) => {
    h.setPassword.push(p);
    return <div data-probe={p.currentEmail ? 'change-password' : 'recovery'} />;
  },
  DeleteAccountDialog: (p) => {
    h.del = p;
    return <div data-probe="delete" />;
  },
  ProfileDialog: () => <div data-probe="profile" />,
  AdminDashboard: () => <div data-probe="admin" />,
  Guide: () => <div data-probe="guide" />,
  BackupDialog: () => <div data-probe="backup" />,
  WhatsNew: () => <div data-probe="whats-new" />,
  UpdateDialog: () => <div data-probe="update" />,
};

const props: TopBarProps = { onMenu: () => undefined, screens, services };

let host: HTMLElement;
let root: Root;
function mount(): void {
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  act(() => root.render(<TopBar {...props} />));
}
beforeEach(() => {
  h.calls.length = 0;
  h.admin.clear();
  h.setPassword.length = 0;
  h.auth = h.del = undefined;
  account.resetAccountView();
  history.replaceState(null, '', '/');
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const probe = (name: string) => host.querySelector(`[data-probe="${name}"]`);
const click = (el: Element | null) => act(() => (el as HTMLElement).click());
const button = (name: string) => host.querySelector(`button[aria-label="${name}"]`);
/** The top bar's direct children, by class or text. */
const layout = () =>
  [...host.querySelector('.topbar')!.children].map(
    (el) => el.getAttribute('data-probe') ?? el.getAttribute('aria-label') ?? el.className,
  );
const menuItems = () =>
  [...document.querySelectorAll('.account-menu [role="menuitem"]')].map((el) =>
    [el.querySelector('.menu-label')!.textContent, el.querySelector('.menu-hint')?.className ?? ''].join(' | '),
  );

describe('the top bar', () => {
  it('runs its start effects once, in order, and ends the timer and the event subscription when it goes', () => {
    mount();
    expect(h.calls).toEqual(['version rule', 'update timer', 'bootstrap']);
    act(() => account.setSignedInEmail('ada@example.com'));
    act(() => root.render(<TopBar {...props} />));
    expect(h.calls).toEqual(['version rule', 'update timer', 'bootstrap', 'admin check']);
    act(() => root.unmount());
    expect(h.calls.slice(4)).toEqual(['update timer cancelled', 'bootstrap ended']);
    mount();
  });

  it('signed out: menu, storage pill, backup, guide and " Sign in", which opens the sign-in screen', () => {
    mount();
    expect(layout()).toEqual(['Open lists', 'pill', 'Backup and restore', 'User guide', 'primary small']);
    expect(host.querySelector('.primary.small')!.textContent).toBe(' Sign in\u00a0to sync');
    click(host.querySelector('.primary.small'));
    expect(probe('auth')).not.toBeNull();
    expect([h.auth!.initialEmail, h.auth!.forgot, h.auth!.notice]).toEqual(['', false, null]);
    act(() => h.auth!.onClose());
    expect(probe('auth')).toBeNull();
  });

  it.each([
    ['/?forgot=ada%40example.com', 'ada@example.com', true],
    ['/?forgot=', '', true],
    ['/?other=1', '', false],
  ])('hands the sign-in screen the address %s', (address, initialEmail, forgot) => {
    mount();
    history.replaceState(null, '', address);
    act(() => account.openSignIn());
    expect([h.auth!.initialEmail, h.auth!.forgot]).toEqual([initialEmail, forgot]);
  });

  it('holds the e-mail the sign-in screen reports and closes it', () => {
    mount();
    act(() => account.openSignIn());
    act(() => h.auth!.onSignedIn('ada@example.com'));
    expect(account.getAccountView()).toMatchObject({ email: 'ada@example.com', signInOpen: false });
    expect(layout()).toEqual(['Open lists', 'pill warn', 'Backup and restore', 'User guide', 'popover-wrap']);
  });

  it('says a refused sign-in has ended, and its sign-in screen starts with that address', () => {
    mount();
    act(() => account.setSignInEnded('ada@example.com'));
    expect(layout()).toEqual(['Open lists', 'pill warn', 'Backup and restore', 'User guide', 'primary small']);
    expect(host.querySelector('.pill')!.textContent).toBe(' Sign-in ended');
    click(host.querySelector('.primary.small'));
    expect([h.auth!.initialEmail, h.auth!.notice]).toEqual([
      'ada@example.com',
      'Your sign-in has ended. Sign in again to send the changes made on this device.',
    ]);
  });

  it.each([
    [{ kind: 'sign-out', count: 1 }, '1 change has not reached the service yet and will be lost if you sign out now.'],
    [
      { kind: 'switch', count: 3, email: 'ada@example.com' },
      '3 changes made as ada@example.com have not reached the service yet and will be lost if you continue.',
    ],
    [
      { kind: 'switch', count: 2, email: '' },
      '2 changes have not reached the service yet and will be lost if you continue.',
    ],
  ] as const)('asks before discarding: %j', async (ask, text) => {
    mount();
    for (const [choice, discards] of [
      ['Cancel', false],
      [ask.kind === 'sign-out' ? 'Sign out anyway' : 'Discard and continue', true],
    ] as const) {
      let answer: Promise<boolean> = Promise.resolve(false);
      act(() => void (answer = account.askToDiscard(ask)));
      const dialog = document.querySelector('[role="dialog"]')!;
      expect(dialog.querySelector('p')!.textContent).toBe(text);
      click([...dialog.querySelectorAll('button')].find((b) => b.textContent === choice)!);
      expect(await answer).toBe(discards);
      expect(document.querySelector('[role="dialog"]')).toBeNull();
    }
  });

  it('shows the recovery form signed in or not, without a way to cancel, until it is done', () => {
    mount();
    act(() => account.openRecovery());
    expect(probe('recovery')).not.toBeNull();
    expect(h.setPassword.at(-1)).toEqual({ onDone: expect.any(Function) });
    act(() => account.setSignedInEmail('ada@example.com'));
    expect(probe('recovery')).not.toBeNull();
    act(() => h.setPassword.at(-1)!.onDone());
    expect(probe('recovery')).toBeNull();
  });
});

describe('the account menu', () => {
  async function signedIn(): Promise<void> {
    mount();
    act(() => account.setSignedInEmail('ada@example.com'));
    click(host.querySelector('.avatar-btn'));
  }

  it('holds the six items of a non-administrator in order, "Delete account" in danger style', async () => {
    await signedIn();
    expect(menuItems()).toEqual([
      'Profile | ',
      'Sign out | ',
      'Change password | ',
      "What's new | menu-hint",
      'Check for updates | ',
      'Delete account | ',
    ]);
    expect(document.querySelector('.account-menu [role="menuitem"]:last-child')!.className).toBe(
      'menu-item danger-text',
    );
    expect(document.querySelector('.account-menu .menu-hint')!.textContent).toBe('v0.4.0');
  });

  it('adds "Admin dashboard" before "Delete account" when the check says so, and drops it at the next e-mail', async () => {
    await signedIn();
    await act(async () => h.admin.get('0')!(true));
    expect(menuItems().slice(-2)).toEqual(['Admin dashboard | ', 'Delete account | ']);
    act(() => account.setSignedInEmail('bob@example.com'));
    click(host.querySelector('.avatar-btn'));
    expect(menuItems()).not.toContain('Admin dashboard | ');
    // A late answer for the earlier e-mail changes nothing.
    await act(async () => h.admin.get('0')!(true));
    expect(menuItems()).not.toContain('Admin dashboard | ');
  });

  it.each([
    ['Profile', 'profile'],
    ['Change password', 'change-password'],
    ['Delete account', 'delete'],
    ["What's new", 'whats-new'],
    ['Check for updates', 'update'],
  ])('"%s" closes the menu and opens its screen', async (label, screen) => {
    await signedIn();
    click([...document.querySelectorAll('.menu-label')].find((el) => el.textContent === label)!.parentElement);
    expect(document.querySelector('.account-menu')).toBeNull();
    expect(probe(screen)).not.toBeNull();
  });

  it('gives the change form the e-mail, and the deletion dialog a way back to the signed-out form', async () => {
    await signedIn();
    click(
      [...document.querySelectorAll('.menu-label')].find((el) => el.textContent === 'Change password')!.parentElement,
    );
    expect(h.setPassword.at(-1)!.currentEmail).toBe('ada@example.com');
    click(host.querySelector('.avatar-btn'));
    click(
      [...document.querySelectorAll('.menu-label')].find((el) => el.textContent === 'Delete account')!.parentElement,
    );
    expect(h.del!.email).toBe('ada@example.com');
    act(() => h.del!.onDeleted());
    expect([probe('delete'), probe('change-password'), account.getSignedInEmail()]).toEqual([null, null, null]);
    expect(host.querySelector('.primary.small')).not.toBeNull();
  });

  it('keeps the menu open while signing out and closes it at the end', async () => {
    await signedIn();
    click([...document.querySelectorAll('.menu-label')].find((el) => el.textContent === 'Sign out')!.parentElement);
    expect(document.querySelector('.account-menu')).not.toBeNull();
    await act(async () => h.signOut!());
    expect(document.querySelector('.account-menu')).toBeNull();
  });
});

describe('the shared buttons', () => {
  it.each([
    ['Backup and restore', 'backup'],
    ['User guide', 'guide'],
  ])('"%s" opens its screen while signed out', (label, screen) => {
    mount();
    click(button(label));
    expect(probe(screen)).not.toBeNull();
  });
});
