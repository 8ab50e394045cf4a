// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const backend = vi.hoisted(() => ({
  shell: false,
  calls: [] as Array<[string, Record<string, unknown>]>,
  answer: (): unknown => Promise.resolve({ data: null, error: null }),
}));

vi.mock('../backend/client', () => ({
  get isShell() {
    return backend.shell;
  },
  backendClient: {
    rpc: (name: string, args: Record<string, unknown>) => {
      backend.calls.push([name, args]);
      return backend.answer();
    },
  },
}));

// Fresh module for each test: the set of sent messages lives for a page's life.
async function reports() {
  vi.resetModules();
  return import('./reports');
}

const sentMessages = () => backend.calls.filter(([name]) => name === 'report_error').map(([, args]) => args.p_message);

beforeEach(() => {
  backend.shell = false;
  backend.calls = [];
  backend.answer = () => Promise.resolve({ data: null, error: null });
  history.replaceState(null, '', '/');
});

afterEach(() => vi.unstubAllGlobals());

describe('platform code', () => {
  it.each([
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/120', true, 'windows'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)', true, 'linux'],
    ['Mozilla/5.0 (Linux; ANDROID 14; Pixel 8) AppleWebKit/537.36', true, 'android'],
    ['Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X) AppleWebKit/605.1.15', true, 'ios'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15', true, 'macos'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)', false, 'web'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/120', false, 'web'],
  ])('%s (shell: %s) is %s', async (agent, shell, code) => {
    backend.shell = shell;
    vi.stubGlobal('navigator', { userAgent: agent });
    const { platformCode } = await reports();
    expect(platformCode()).toBe(code);
  });
});

describe('error reports', () => {
  it('sends the report with the page path and query but not the fragment', async () => {
    history.replaceState(null, '', '/app/?forgot=a%40b.c#access_token=secret');
    const { reportError, appVersion } = await reports();
    reportError('boom', 'at x');
    expect(backend.calls).toEqual([
      [
        'report_error',
        { p_message: 'boom', p_stack: 'at x', p_platform: 'web', p_version: appVersion, p_url: '/app/?forgot=a%40b.c' },
      ],
    ]);
    expect(appVersion).toBe('0.4.0');
  });

  it.each([
    ['Failed to fetch', null],
    ['TypeError: failed to fetch', null],
    ['NETWORKERROR when attempting to fetch resource', null],
    ['Load failed', null],
    ['ResizeObserver loop completed with undelivered notifications', null],
    ['x is undefined', 'at f (chrome-extension://abcdef/content.js:1:2)'],
    ['x is undefined', 'at f (CHROME-EXTENSION://abcdef/content.js:1:2)'],
  ])('skips noise: %s / %s', async (message, stack) => {
    const { reportError } = await reports();
    reportError(message, stack);
    expect(backend.calls).toEqual([]);
  });

  it('sends at most 20 distinct messages a page, each once; skipped noise does not count', async () => {
    const { reportError } = await reports();
    reportError('Failed to fetch', null);
    for (let i = 1; i <= 20; i++) reportError(`error ${i}`, null);
    reportError('error 1', 'another stack');
    reportError('error 21', null);
    expect(sentMessages()).toEqual(Array.from({ length: 20 }, (_, i) => `error ${i + 1}`));
  });

  it('never raises, whether the call fails or throws, and does not resend a message whose send failed', async () => {
    const { reportError, reportDevice } = await reports();
    backend.answer = () => Promise.reject(new Error('offline'));
    expect(() => reportError('first', null)).not.toThrow();
    backend.answer = () => {
      throw new Error('broken client');
    };
    expect(() => reportError('second', null)).not.toThrow();
    expect(() => reportDevice()).not.toThrow();
    backend.answer = () => Promise.resolve({ data: null, error: null });
    reportError('first', null);
    await new Promise((r) => setTimeout(r, 0));
    expect(sentMessages()).toEqual(['first', 'second']);
  });

  it('sends the device report with platform and version', async () => {
    backend.shell = true;
    vi.stubGlobal('navigator', { userAgent: 'Mozilla/5.0 (X11; Linux x86_64)' });
    const { reportDevice } = await reports();
    reportDevice();
    expect(backend.calls).toEqual([['report_device', { p_platform: 'linux', p_version: '0.4.0' }]]);
  });
});

// Installs the handlers and hands back the one registered for the event type,
// so that handlers of earlier tests' module instances stay out of the way.
async function installedHandler(type: string): Promise<(event: Event) => void> {
  const { installGlobalHandlers } = await reports();
  const add = vi.spyOn(window, 'addEventListener').mockImplementation(() => undefined);
  installGlobalHandlers();
  const handler = add.mock.calls.find(([t]) => t === type)![1] as (event: Event) => void;
  add.mockRestore();
  return handler;
}

describe('what is reported of an error value', () => {
  const withStack = Object.assign(new Error('bad thing'), { stack: 'Error: bad thing\n  at f' });
  const bare = Object.create(null) as object;

  it.each([
    ['an Error', withStack, 'bad thing', 'Error: bad thing\n  at f'],
    ['a plain text', 'just text', 'just text', null],
    ['an object without a message', { code: 7 }, '[object Object]', null],
    ['an object with a null message', { message: null }, '[object Object]', null],
    ['an object without a prototype', bare, '[object Object]', null],
    ['undefined', undefined, 'undefined', null],
  ])('a rejection with %s', async (_name, reason, message, stack) => {
    const handler = await installedHandler('unhandledrejection');
    handler(Object.assign(new Event('unhandledrejection'), { reason }));
    expect(backend.calls).toEqual([['report_error', expect.objectContaining({ p_message: message, p_stack: stack })]]);
  });

  it.each([
    ['its message', { message: 'Script error', error: withStack }, 'Script error', withStack.stack],
    [
      'its error object when the message is empty',
      { message: '', error: withStack },
      'Error: bad thing',
      withStack.stack,
    ],
    ['"null" without message or error', { message: '', error: null }, 'null', null],
  ])('an error event reports %s', async (_name, init, message, stack) => {
    const handler = await installedHandler('error');
    handler(new ErrorEvent('error', init));
    expect(backend.calls).toEqual([['report_error', expect.objectContaining({ p_message: message, p_stack: stack })]]);
  });

  it('reportCaught takes the message and stack of a caught error', async () => {
    const { reportCaught } = await reports();
    reportCaught(withStack);
    expect(backend.calls).toEqual([
      ['report_error', expect.objectContaining({ p_message: 'bad thing', p_stack: withStack.stack })],
    ]);
  });
});
