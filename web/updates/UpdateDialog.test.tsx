// @vitest-environment jsdom
// The update dialog's states: what it shows for each result, when it checks,
// what it reports, and the download mark.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { UpdateCheckResult } from '../frame/topBarSlots';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const check = vi.hoisted(() => ({
  pending: [] as Array<(r: UpdateCheckResult) => void>,
  opened: [] as string[],
}));

vi.mock('./service', () => ({
  checkForUpdate: () => new Promise<UpdateCheckResult>((resolve) => check.pending.push(resolve)),
}));
vi.mock('./openExternal', () => ({ openExternal: (url: string) => check.opened.push(url) }));
vi.mock('../backend/client', () => ({ isShell: true }));

const { UpdateDialog } = await import('./UpdateDialog');

const offer: UpdateCheckResult = { kind: 'download', version: '0.5.0', url: 'https://dl.example/q.exe' };
let root: Root;
let host: HTMLElement;
let results: UpdateCheckResult[];
let closed: number;

function render(initial?: UpdateCheckResult) {
  act(() =>
    root.render(<UpdateDialog initial={initial} onResult={(r) => results.push(r)} onClose={() => (closed += 1)} />),
  );
}
const text = () => host.textContent ?? '';
const button = (label: string) =>
  [...host.querySelectorAll('button')].find((b) => b.textContent?.trim() === label) as HTMLButtonElement;
async function answer(result: UpdateCheckResult) {
  await act(async () => check.pending.shift()!(result));
}

beforeEach(() => {
  check.pending = [];
  check.opened = [];
  results = [];
  closed = 0;
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

describe('UpdateDialog', () => {
  it.each([
    [{ kind: 'current', version: '0.4.0' }, 'You have the latest version.', 'OK'],
    [{ kind: 'error' }, 'Could not check right now. Check your connection and try again.', 'OK'],
    [
      { kind: 'reload', version: '0.4.0' },
      'A newer version of Quillet is available. Reload to start using it.',
      'Reload',
    ],
    [offer, 'Version 0.5.0 is available.', 'Download 0.5.0'],
  ] as const)('checks at once without an offer, then shows %j', async (result, message, primary) => {
    render();
    expect(text()).toContain('You have version 0.4.0.');
    expect(text()).toContain('Checking…');
    expect(button('Check again').disabled).toBe(true);
    expect(button('OK')).toBeTruthy();
    await answer(result);
    expect(text()).toContain(message);
    expect(text()).not.toContain('Checking…');
    expect(button(primary)).toBeTruthy();
    expect(button('Check again').disabled).toBe(false);
    expect(results).toEqual([result]);
  });

  it('shows a given offer without checking, and keeps the download mark across checks', async () => {
    render(offer);
    expect(check.pending).toHaveLength(0);
    expect(text()).toContain('Download it and open the file.');
    act(() => button('Download 0.5.0').click());
    expect(check.opened).toEqual([offer.url]);
    expect(text()).toContain('The download has started in your browser.');
    act(() => button('Check again').click());
    expect(check.pending).toHaveLength(1);
    await answer(offer);
    expect(text()).toContain('The download has started in your browser.');
    expect(results).toEqual([offer]);
  });

  it('closes with OK and reports nothing that arrives after closing', async () => {
    render();
    act(() => button('OK').click());
    expect(closed).toBe(1);
    act(() => root.render(<></>));
    await answer({ kind: 'current', version: '0.4.0' });
    expect(results).toEqual([]);
  });
});
