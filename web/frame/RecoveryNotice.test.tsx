// @vitest-environment jsdom
// What the page says at start about what it lost: loaded again after its
// process died (the shell's mark in the address), or a stored copy that could
// not be read; each said once, until dismissed.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { freshStore } from '../store/testing';
import { RecoveryNotice, RestartedText, UnreadableText } from './RecoveryNotice';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let host: HTMLElement;

function render(address: string, stored?: string): string | null {
  history.replaceState(null, '', address);
  freshStore(stored);
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root!.render(<RecoveryNotice />));
  return host.querySelector('.recovery-notice span')?.textContent ?? null;
}

afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  root = null;
});

describe('RecoveryNotice', () => {
  it.each([
    ['/index.html', undefined, null, '/index.html'],
    ['/index.html?recovered', undefined, RestartedText, '/index.html'],
    ['/index.html?forgot=1&recovered#x', undefined, RestartedText, '/index.html?forgot=1#x'],
    ['/index.html', '{"userId":', UnreadableText, '/index.html'],
    ['/index.html?storage-unreadable', undefined, UnreadableText, '/index.html'],
    ['/index.html?recovered', '[]', `${RestartedText} ${UnreadableText}`, '/index.html'],
  ])('at %s with %s stored says %s', (address, stored, said, left) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(render(address, stored)).toBe(said);
    // The mark leaves the address, so a reload does not say it again.
    expect(location.pathname + location.search + location.hash).toBe(left);
  });

  it('goes when dismissed', () => {
    expect(render('/index.html?recovered')).toBe(RestartedText);
    act(() => host.querySelector<HTMLButtonElement>('button[aria-label="Dismiss"]')!.click());
    expect(host.querySelector('.recovery-notice')).toBeNull();
  });
});
