import { describe, expect, it } from 'vitest';
import { CheckFreshMs, createUpdateCheck, FoundKey, LastCheckKey, type UpdateCheckEnv } from './check';
import { isNewerVersion } from './versions';

describe('isNewerVersion', () => {
  it.each([
    ['0.4.1', '0.4.0', true],
    ['0.10.0', '0.9.0', true],
    ['1.0.0', '0.99.99', true],
    ['0.4.0', '0.4.0', false],
    ['0.4', '0.4.0', false],
    ['0.4.0', '0.4', false],
    ['1.0.0-beta', '1.0.0', false],
    ['1.0.1-beta', '1.0.0', true],
    ['0.4.0.1', '0.4.0', false],
    ['0.3.9', '0.4.0', false],
    [' 0. 5.0', '0.4.0', true],
    ['+0.5', '0.4.9', true],
    ['-1.0.0', '0.0.0', false],
    ['x.5.0', '0.4.0', true],
    ['', '0.0.0', false],
    ['v1.0.0', '0.1.0', false],
  ])('%j newer than %j: %s', (a, b, newer) => {
    expect(isNewerVersion(a, b)).toBe(newer);
  });
});

const Now = 1_800_000_000_000;
const Url = 'https://downloads.example/Quillet-0.5.0.exe';

function setUp(over: Partial<UpdateCheckEnv> & { answer?: () => Promise<unknown>; stored?: Record<string, string> }) {
  const store = new Map(Object.entries(over.stored ?? {}));
  const fetched: string[] = [];
  const env: UpdateCheckEnv = {
    isShell: true,
    platform: () => 'windows',
    appVersion: '0.4.0',
    buildStamp: '1796448517780',
    downloadServer: 'http://dl.test',
    fetchJson: (url) => {
      fetched.push(url);
      return (over.answer ?? (() => Promise.resolve(null)))();
    },
    now: () => Now,
    storage: {
      getItem: (k) => store.get(k) ?? null,
      setItem: (k, v) => void store.set(k, v),
      removeItem: (k) => void store.delete(k),
    },
    ...over,
  };
  return { ...createUpdateCheck(env), store, fetched };
}

const answer = (value: unknown) => () => Promise.resolve(value);
const failing = (message: string) => () => Promise.reject(new Error(message));

describe('checkForUpdate', () => {
  it.each([
    // inside the shell: the manifest decides, by platform
    [
      'windows, newer',
      true,
      'windows',
      answer({ version: '0.5.0', windows: { url: Url } }),
      { kind: 'download', version: '0.5.0', url: Url },
    ],
    [
      'android, newer',
      true,
      'android',
      answer({ version: '0.5.0', android: { url: Url } }),
      { kind: 'download', version: '0.5.0', url: Url },
    ],
    [
      'same version',
      true,
      'windows',
      answer({ version: '0.4.0', windows: { url: Url } }),
      { kind: 'current', version: '0.4.0' },
    ],
    [
      'older version',
      true,
      'windows',
      answer({ version: '0.3.0', windows: { url: Url } }),
      { kind: 'current', version: '0.4.0' },
    ],
    [
      'only android, on windows',
      true,
      'windows',
      answer({ version: '0.5.0', android: { url: Url } }),
      { kind: 'current', version: '0.4.0' },
    ],
    [
      'linux has no entry',
      true,
      'linux',
      answer({ version: '9.0.0', windows: { url: Url } }),
      { kind: 'current', version: '0.4.0' },
    ],
    [
      'macos has no entry',
      true,
      'macos',
      answer({ version: '9.0.0', windows: { url: Url } }),
      { kind: 'current', version: '0.4.0' },
    ],
    ['version not a text', true, 'windows', answer({ version: 5, windows: { url: Url } }), { kind: 'error' }],
    ['entry without url', true, 'windows', answer({ version: '0.5.0', windows: {} }), { kind: 'error' }],
    ['JSON null', true, 'windows', answer(null), { kind: 'error' }],
    ['HTTP 404', true, 'windows', failing('HTTP 404'), { kind: 'error' }],
    ['no connection', true, 'windows', failing('Failed to fetch'), { kind: 'error' }],
    // in a browser: the build stamp decides, not the version
    [
      'same build',
      false,
      'web',
      answer({ version: '0.4.0', build: '1796448517780' }),
      { kind: 'current', version: '0.4.0' },
    ],
    [
      'other build, same version',
      false,
      'web',
      answer({ version: '0.4.0', build: '1796448599999' }),
      { kind: 'reload', version: '0.4.0' },
    ],
    ['no build', false, 'web', answer({ version: '0.5.0' }), { kind: 'reload', version: '0.5.0' }],
    ['stamp is null', false, 'web', answer(null), { kind: 'error' }],
    ['stamp not JSON', false, 'web', failing('Unexpected token <'), { kind: 'error' }],
  ] as const)('%s', async (_name, isShell, platform, reply, expected) => {
    const t = setUp({ isShell, platform: () => platform, answer: reply });
    expect(await t.checkForUpdate()).toEqual(expected);
  });

  it('asks the download server inside the shell and the own origin in a browser, past any cache', async () => {
    const shell = setUp({ isShell: true, answer: answer({ version: '0.4.0' }) });
    await shell.checkForUpdate();
    const web = setUp({ isShell: false, answer: answer({ build: 'x' }) });
    await web.checkForUpdate();
    expect([...shell.fetched, ...web.fetched]).toEqual([
      `http://dl.test/latest.json?t=${Now}`,
      `/version.json?t=${Now}`,
    ]);
  });
});

describe('dailyUpdateCheck', () => {
  const offer = { kind: 'download', version: '0.5.0', url: Url };
  const newer = answer({ version: '0.5.0', windows: { url: Url } });
  const hoursAgo = (h: number) => String(Now - h * 3_600_000);

  it.each([
    // [name, stored before, running version, answer, result, fetches, stored after]
    [
      'first check, newer found',
      {},
      '0.4.0',
      newer,
      offer,
      1,
      { [LastCheckKey]: String(Now), [FoundKey]: JSON.stringify(offer) },
    ],
    [
      'nothing newer: the old offer goes',
      { [LastCheckKey]: hoursAgo(25), [FoundKey]: JSON.stringify(offer) },
      '0.4.0',
      answer({ version: '0.4.0', windows: { url: Url } }),
      null,
      1,
      { [LastCheckKey]: String(Now) },
    ],
    [
      '23 h ago: the remembered offer, no fetch',
      { [LastCheckKey]: hoursAgo(23), [FoundKey]: JSON.stringify(offer) },
      '0.4.0',
      newer,
      offer,
      0,
      { [LastCheckKey]: hoursAgo(23), [FoundKey]: JSON.stringify(offer) },
    ],
    [
      '23 h ago, already running the offered version',
      { [LastCheckKey]: hoursAgo(23), [FoundKey]: JSON.stringify(offer) },
      '0.5.0',
      newer,
      null,
      0,
      { [LastCheckKey]: hoursAgo(23), [FoundKey]: JSON.stringify(offer) },
    ],
    [
      '23 h ago, nothing remembered',
      { [LastCheckKey]: hoursAgo(23) },
      '0.4.0',
      newer,
      null,
      0,
      { [LastCheckKey]: hoursAgo(23) },
    ],
    [
      'last check in the future counts as fresh',
      { [LastCheckKey]: String(Now + CheckFreshMs * 3) },
      '0.4.0',
      newer,
      null,
      0,
      { [LastCheckKey]: String(Now + CheckFreshMs * 3) },
    ],
    [
      '25 h ago: fetches again',
      { [LastCheckKey]: hoursAgo(25) },
      '0.4.0',
      newer,
      offer,
      1,
      { [LastCheckKey]: String(Now), [FoundKey]: JSON.stringify(offer) },
    ],
    [
      'unreadable time: checks',
      { [LastCheckKey]: 'soon' },
      '0.4.0',
      newer,
      offer,
      1,
      { [LastCheckKey]: String(Now), [FoundKey]: JSON.stringify(offer) },
    ],
    [
      'damaged offer: nothing',
      { [LastCheckKey]: hoursAgo(1), [FoundKey]: '{"kind":"download"' },
      '0.4.0',
      newer,
      null,
      0,
      { [LastCheckKey]: hoursAgo(1), [FoundKey]: '{"kind":"download"' },
    ],
    [
      'a failed check stores nothing',
      { [LastCheckKey]: hoursAgo(30), [FoundKey]: JSON.stringify(offer) },
      '0.4.0',
      failing('HTTP 404'),
      null,
      1,
      { [LastCheckKey]: hoursAgo(30), [FoundKey]: JSON.stringify(offer) },
    ],
  ] as const)('%s', async (_name, stored, appVersion, reply, result, fetches, after) => {
    const t = setUp({ stored, appVersion, answer: reply });
    expect(await t.dailyUpdateCheck()).toEqual(result);
    expect(t.fetched).toHaveLength(fetches);
    expect(Object.fromEntries(t.store)).toEqual(after);
  });

  it('does nothing at all in a browser', async () => {
    const t = setUp({ isShell: false, answer: answer({ build: 'other' }) });
    expect(await t.dailyUpdateCheck()).toBeNull();
    expect(t.fetched).toEqual([]);
    expect(t.store.size).toBe(0);
  });

  it('answers null when storage refuses, without raising', async () => {
    const refusing = setUp({
      answer: newer,
      storage: {
        getItem: () => null,
        setItem: () => {
          throw new DOMException('full', 'QuotaExceededError');
        },
        removeItem: () => undefined,
      },
    });
    expect(await refusing.dailyUpdateCheck()).toBeNull();
  });
});
