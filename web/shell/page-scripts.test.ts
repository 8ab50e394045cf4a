// The notification and link-click scripts the shell injects into every page,
// run in a DOM with a fake bridge in place of the shell's.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { describe, expect, it } from 'vitest';

// jsdom ships no type declarations here; this is the little of it we use.
interface DomWindow extends Window {
  eval(code: string): unknown;
  MouseEvent: typeof MouseEvent;
}
interface Jsdom {
  JSDOM: new (html: string, options: object) => { window: DomWindow };
  VirtualConsole: new () => object;
}
const { JSDOM, VirtualConsole } = createRequire(import.meta.url)('jsdom') as Jsdom;

const notificationScript = readFileSync(new URL('./notification-script.js', import.meta.url), 'utf8');
const linkClickScript = readFileSync(new URL('./link-click-script.js', import.meta.url), 'utf8');

type Answer = (args: Record<string, unknown>) => unknown;

function page(html = '', answers: Record<string, Answer> = {}) {
  const dom = new JSDOM(`<!doctype html><html><head></head><body>${html}</body></html>`, {
    url: 'quillet-app://localhost/index.html',
    runScripts: 'outside-only',
    // Following a link is not ours to test (jsdom would report it unimplemented).
    virtualConsole: new VirtualConsole(),
  });
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  const win = dom.window;
  (win as unknown as Record<string, unknown>).__QUILLET_SHELL__ = {
    os: 'linux',
    invoke(cmd: string, args: Record<string, unknown> = {}) {
      calls.push({ cmd, args });
      const answer = answers[cmd];
      return answer ? Promise.resolve(answer(args)) : Promise.reject(`Command ${cmd} not found`);
    },
  };
  return { win, calls, dom };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('notification script', () => {
  const withFlag = (flag: boolean) => notificationScript.replaceAll('__QUILLET_GRANTED_WITHOUT_ASKING__', String(flag));

  it('settles to "granted" without a command and keeps the permission read-only', async () => {
    const { win, calls } = page();
    win.eval(withFlag(true));
    const N = (win as unknown as { Notification: typeof Notification }).Notification;
    expect(N.permission).toBe('default');
    await tick();
    expect(N.permission).toBe('granted');
    expect(calls).toEqual([]);
    expect(() => win.eval('"use strict"; Notification.permission = "denied"')).toThrow('Readonly property');
    expect(() => win.eval('Notification.permission = "denied"')).toThrow('Readonly property');
    expect(N.permission).toBe('granted');
  });

  it('asks the shell when the Windows flag is off', async () => {
    const cases: Array<[unknown, string]> = [
      [true, 'granted'],
      [false, 'denied'],
      [null, 'default'],
    ];
    for (const [answer, permission] of cases) {
      const { win, calls } = page('', { 'plugin:notification|is_permission_granted': () => answer });
      win.eval(withFlag(false));
      await tick();
      expect((win as unknown as { Notification: typeof Notification }).Notification.permission).toBe(permission);
      expect(calls.map((c) => c.cmd)).toEqual(['plugin:notification|is_permission_granted']);
    }
  });

  it('requests permission and keeps prompts as "default"', async () => {
    const cases: Array<[string, string]> = [
      ['granted', 'granted'],
      ['denied', 'denied'],
      ['prompt', 'default'],
      ['prompt-with-rationale', 'default'],
    ];
    for (const [answer, permission] of cases) {
      const { win } = page('', { 'plugin:notification|request_permission': () => answer });
      win.eval(withFlag(true));
      await tick();
      const N = (win as unknown as { Notification: typeof Notification }).Notification;
      expect(await N.requestPermission()).toBe(answer);
      expect(N.permission).toBe(permission);
    }
  });

  it('sends title and options to notify without waiting', async () => {
    const { win, calls } = page('', { 'plugin:notification|notify': () => null });
    win.eval(withFlag(true));
    win.eval('new Notification("Due now", { body: "Water the plants" }); new Notification("Bare")');
    expect(calls).toEqual([
      { cmd: 'plugin:notification|notify', args: { options: { body: 'Water the plants', title: 'Due now' } } },
      { cmd: 'plugin:notification|notify', args: { options: { title: 'Bare' } } },
    ]);
    expect(Object.isFrozen(calls[0].args.options)).toBe(true);
  });
});

describe('link-click script', () => {
  interface Click {
    html: string;
    init?: MouseEventInit;
    opened: string | null;
  }
  const cases: Array<[string, Click]> = [
    [
      '_blank https',
      { html: '<a target="_blank" href="https://example.com/p?q=1">x</a>', opened: 'https://example.com/p?q=1' },
    ],
    [
      'ctrl-click http',
      { html: '<a href="http://example.com">x</a>', init: { ctrlKey: true }, opened: 'http://example.com/' },
    ],
    [
      'shift-click http',
      { html: '<a href="http://example.com">x</a>', init: { shiftKey: true }, opened: 'http://example.com/' },
    ],
    ['_blank mailto', { html: '<a target="_blank" href="mailto:a@b.c">x</a>', opened: 'mailto:a@b.c' }],
    ['_blank tel', { html: '<a target="_blank" href="tel:+30123">x</a>', opened: 'tel:+30123' }],
    [
      'click inside the link',
      { html: '<a target="_blank" href="https://e.com/"><span id="t">x</span></a>', opened: 'https://e.com/' },
    ],
    ['base target', { html: '<a href="https://e.com/">x</a>', opened: 'https://e.com/' }],
    ['plain click', { html: '<a href="https://example.com">x</a>', opened: null }],
    [
      'alt-click',
      { html: '<a target="_blank" href="https://example.com">x</a>', init: { altKey: true }, opened: null },
    ],
    [
      'meta-click',
      { html: '<a href="https://example.com">x</a>', init: { metaKey: true, ctrlKey: true }, opened: null },
    ],
    [
      'middle button',
      { html: '<a target="_blank" href="https://example.com">x</a>', init: { button: 1 }, opened: null },
    ],
    ['_blank file', { html: '<a target="_blank" href="file:///etc/passwd">x</a>', opened: null }],
    ['_blank ftp', { html: '<a target="_blank" href="ftp://example.com">x</a>', opened: null }],
    ['no href', { html: '<a target="_blank">x</a>', opened: null }],
    ['_self target', { html: '<a target="_self" href="https://example.com">x</a>', opened: null }],
  ];

  for (const [name, c] of cases) {
    it(name, () => {
      const { win, calls, dom } = page(c.html, { 'plugin:opener|open_url': () => null });
      if (name === 'base target') {
        const base = dom.window.document.createElement('base');
        base.setAttribute('target', '_blank');
        dom.window.document.head.append(base);
      }
      win.eval(linkClickScript);
      const el = dom.window.document.getElementById('t') ?? dom.window.document.querySelector('a')!;
      const event = new dom.window.MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...c.init });
      el.dispatchEvent(event);
      if (c.opened === null) {
        expect(calls).toEqual([]);
        expect(event.defaultPrevented).toBe(false);
      } else {
        expect(calls).toEqual([{ cmd: 'plugin:opener|open_url', args: { url: c.opened } }]);
        expect(event.defaultPrevented).toBe(true);
      }
    });
  }

  it('leaves clicks the page already handled alone', () => {
    const { win, calls, dom } = page('<a target="_blank" href="https://example.com">x</a>');
    dom.window.document.querySelector('a')!.addEventListener('click', (e: Event) => e.preventDefault());
    win.eval(linkClickScript);
    dom.window.document
      .querySelector('a')!
      .dispatchEvent(new dom.window.MouseEvent('click', { bubbles: true, cancelable: true }));
    expect(calls).toEqual([]);
  });
});
