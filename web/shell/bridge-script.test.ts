// The command bridge's page script, completed as the shell completes it and
// run in a DOM whose message handler stands in for the shell.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { describe, expect, it } from 'vitest';

interface DomWindow extends Window {
  eval(code: string): unknown;
}
interface Jsdom {
  JSDOM: new (html: string, options: object) => { window: DomWindow };
}
const { JSDOM } = createRequire(import.meta.url)('jsdom') as Jsdom;

const KEY = 'aB3.-:+=^!/*?&<>()[]';
const template = readFileSync(new URL('./bridge-script.js', import.meta.url), 'utf8');
const script = template
  .replace('__QUILLET_INVOKE_KEY__', KEY)
  .replace('__QUILLET_OS_NAME__', 'linux')
  .replace('__QUILLET_FETCH_COMMAND__', 'plugin:__channel__|fetch');

interface Bridge {
  os: string;
  channelFetchCommand: string;
  invoke(cmd: unknown, args?: unknown): Promise<unknown>;
  transformCallback(fn: (v: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  runCallback(id: number, value: unknown): void;
}

interface Posted {
  cmd: string;
  payload: Record<string, unknown>;
  callback: number;
  error: number;
  key: string;
}

function page({ handler = true } = {}) {
  const win = new JSDOM('<!doctype html><html><body></body></html>', {
    url: 'quillet-app://localhost/index.html',
    runScripts: 'outside-only',
  }).window;
  const posted: string[] = [];
  if (handler) {
    (win as unknown as Record<string, unknown>).webkit = {
      messageHandlers: { quillet: { postMessage: (text: string) => posted.push(text) } },
    };
  }
  win.eval(script);
  const bridge = (win as unknown as { __QUILLET_SHELL__?: Bridge }).__QUILLET_SHELL__;
  const last = () => JSON.parse(posted[posted.length - 1]) as Posted;
  return { win, posted, bridge, last };
}

const settled = (p: Promise<unknown>) =>
  p.then(
    (value) => ({ ok: true, value }),
    (value: unknown) => ({ ok: false, value }),
  );

describe('bridge script', () => {
  it('posts each call with the key and settles it through the answered callback only', async () => {
    const { bridge, posted, last } = page();
    expect(bridge?.os).toBe('linux');
    expect(bridge?.channelFetchCommand).toBe('plugin:__channel__|fetch');

    const resolved = settled(bridge!.invoke('plugin:app|version'));
    const first = last();
    expect(first).toEqual({ cmd: 'plugin:app|version', payload: {}, callback: 1, error: 2, key: KEY });
    bridge!.runCallback(first.callback, '0.4.0');
    bridge!.runCallback(first.error, 'too late');
    expect(await resolved).toEqual({ ok: true, value: '0.4.0' });

    const rejected = settled(bridge!.invoke('plugin:opener|open_url', { url: 'https://e.com/' }));
    const second = last();
    expect(second.payload).toEqual({ url: 'https://e.com/' });
    bridge!.runCallback(second.error, 'Not allowed to open url https://e.com/');
    bridge!.runCallback(second.callback, 'too late');
    expect(await rejected).toEqual({ ok: false, value: 'Not allowed to open url https://e.com/' });
    expect(posted).toHaveLength(2);
  });

  it('refuses calls it cannot send, without posting', async () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    const cases: Array<[unknown, unknown, string | RegExp]> = [
      ['', {}, 'invalid command name'],
      [7, {}, 'invalid command name'],
      ['x', [1], 'invalid arguments for x: expected an object'],
      ['x', 'text', 'invalid arguments for x: expected an object'],
      ['x', cyclic, /^invalid arguments for x: .*circular/i],
    ];
    for (const [cmd, args, reason] of cases) {
      const { bridge, posted } = page();
      const result = await settled(bridge!.invoke(cmd, args));
      expect(result.ok).toBe(false);
      if (typeof reason === 'string') expect(result.value).toBe(reason);
      else expect(result.value).toMatch(reason);
      expect(posted).toEqual([]);
    }
  });

  it('keeps the key from what the page defines after it', () => {
    const { win, bridge, last } = page();
    const seen: unknown[] = [];
    win.eval('JSON.stringify = function (v) { window.__seen.push(v); return "{}"; };');
    (win as unknown as { __seen: unknown[] }).__seen = seen;
    void bridge!.invoke('plugin:app|name', { a: { toJSON: () => 'plain' } });
    // The bridge's own JSON.stringify was taken before the page's ran.
    expect(seen).toEqual([]);
    expect(last().payload).toEqual({ a: 'plain' });
    expect(last().key).toBe(KEY);
    expect(Object.values(bridge!)).not.toContain(KEY);
  });

  it('cannot be replaced or changed by the page', () => {
    const { win, bridge } = page();
    expect(Object.isFrozen(bridge)).toBe(true);
    expect(() => win.eval('"use strict"; window.__QUILLET_SHELL__ = {}')).toThrow();
    expect(() => win.eval('"use strict"; window.__QUILLET_SHELL__.invoke = null')).toThrow();
    win.eval(script);
    expect((win as unknown as { __QUILLET_SHELL__: Bridge }).__QUILLET_SHELL__).toBe(bridge);
  });

  it('runs event handlers until unregistered and one-shot callbacks once', () => {
    const { bridge } = page();
    const got: unknown[] = [];
    const handler = bridge!.transformCallback((v) => got.push(['event', v]));
    const once = bridge!.transformCallback((v) => got.push(['once', v]), true);
    bridge!.runCallback(handler, 1);
    bridge!.runCallback(handler, 2);
    bridge!.runCallback(once, 3);
    bridge!.runCallback(once, 4);
    bridge!.unregisterCallback(handler);
    bridge!.runCallback(handler, 5);
    bridge!.runCallback(999, 6);
    expect(got).toEqual([
      ['event', 1],
      ['event', 2],
      ['once', 3],
    ]);
  });

  it('stays away from pages the shell does not carry', () => {
    expect(page({ handler: false }).bridge).toBeUndefined();
  });
});
