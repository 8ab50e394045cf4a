// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { setState, type Profile } from '../store';
import { freshStore } from '../store/testing';
import { OTHER_USER, USER } from '../test/records';
import { Avatar, AvatarPalette, avatarColorFor, initialsColorOn, initialsOf, type AvatarProps } from './Avatar';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe('avatarColorFor', () => {
  // Expected indexes worked out by hand or with arbitrary-precision arithmetic.
  it.each([
    ['the empty text', '', 0],
    ['ASCII', 'abc', 6],
    ['an e-mail address', 'ada.l@example.com', 5],
    ['a user id, wrapping at 2^32', '22222222-2222-4222-8222-222222222222', 8],
    ['a character outside the basic plane, counted once by its high surrogate', '😀', 1],
    ['ASCII followed by a non-BMP character', 'a😀', 8],
    ['Greek with combining-free polytonic letters', 'Ἀθηνᾶ', 0],
  ])('maps %s to its palette entry', (_name, text, index) => {
    expect(avatarColorFor(text)).toBe(AvatarPalette[index]);
  });
});

describe('initialsOf', () => {
  it.each([
    ['Ada Lovelace', 'AL'],
    ['ada    lovelace', 'AL'],
    ['Ada', 'A'],
    ['Augusta Ada King Lovelace', 'AL'],
    ['  ada\tlovelace  ', 'AL'],
    ['ada.lovelace@example.com', 'A'],
    ['Ada Lovelace <x>@example.com', 'A<'],
    ['@example.com', '?'],
    ['', '?'],
    ['   ', '?'],
    ['😀 smile', '😀S'],
    ['élodie durand', 'ÉD'],
  ])('of %j is %j', (text, initials) => {
    expect(initialsOf(text)).toBe(initials);
  });
});

describe('initialsColorOn', () => {
  it('keeps white on the palette colours dark enough for it and turns black on the light ones', () => {
    expect(AvatarPalette.map(initialsColorOn)).toEqual([
      '#fff',
      '#000',
      '#000',
      '#000',
      '#000',
      '#000',
      '#000',
      '#000',
      '#000',
      '#000',
      '#000',
      '#fff',
    ]);
    expect(initialsColorOn('rebeccapurple')).toBe('#fff');
  });
});

describe('Avatar', () => {
  let root: ReturnType<typeof createRoot> | undefined;
  afterEach(() => {
    act(() => root?.unmount());
    root = undefined;
  });

  const profile = (p: Partial<Profile>): Profile => ({
    id: USER,
    email: 'ada@example.com',
    display_name: null,
    avatar_color: null,
    ...p,
  });

  function render(props: AvatarProps): HTMLElement {
    const host = document.createElement('div');
    root ??= createRoot(host);
    act(() => root!.render(<Avatar {...props} />));
    return host.firstElementChild as HTMLElement;
  }

  it.each([
    ['the trimmed display name', { display_name: '  Ada Lovelace ' }, {}, 'Ada Lovelace', 'AL'],
    ['the e-mail for a blank display name', { display_name: '   ' }, {}, 'ada@example.com', 'A'],
    ['the e-mail without a display name', {}, { name: 'Invited' }, 'ada@example.com', 'A'],
  ])('labels a person with a profile by %s', (_name, fields, props, label, initials) => {
    freshStore();
    setState({ profiles: { [USER]: profile(fields) } });
    const el = render({ userId: USER, ...props });
    expect([el.title, el.getAttribute('aria-label'), el.textContent]).toEqual([label, label, initials]);
  });

  it('labels a person without a profile by the given name, else "?"', () => {
    freshStore();
    const el = render({ userId: OTHER_USER, name: 'grace@example.com' });
    expect(el.textContent).toBe('G');
    act(() => root!.render(<Avatar userId={OTHER_USER} />));
    expect([el.textContent, el.style.background]).toEqual(['?', hexToRgb(avatarColorFor(OTHER_USER))]);
  });

  it('takes its colour from the given colour, then the chosen one, then the user id, never from the name', () => {
    freshStore();
    setState({ profiles: { [USER]: profile({ display_name: 'Ada' }) } });
    const el = render({ userId: USER });
    expect(el.style.background).toBe(hexToRgb(avatarColorFor(USER)));
    act(() => setState({ profiles: { [USER]: profile({ display_name: 'Countess Lovelace' }) } }));
    expect(el.style.background).toBe(hexToRgb(avatarColorFor(USER)));
    act(() => setState({ profiles: { [USER]: profile({ avatar_color: '#e11d48' }) } }));
    expect(el.style.background).toBe(hexToRgb('#e11d48'));
    act(() => root!.render(<Avatar userId={USER} color="#0ea5e9" />));
    expect(el.style.background).toBe(hexToRgb('#0ea5e9'));
  });

  it('without a user id takes its colour from the label', () => {
    freshStore();
    expect(render({ name: 'ada.l@example.com' }).style.background).toBe(hexToRgb(AvatarPalette[5]));
  });

  it('is as large as asked, with initials at 0.42 of its size', () => {
    freshStore();
    const el = render({ name: 'Ada', size: 50 });
    expect([el.style.width, el.style.height, el.style.fontSize]).toEqual(['50px', '50px', '21px']);
    act(() => root!.render(<Avatar name="Ada" />));
    expect(el.style.width).toBe('24px');
  });
});

function hexToRgb(hex: string): string {
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  return `rgb(${r}, ${g}, ${b})`;
}
