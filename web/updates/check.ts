// The update check: in a browser, the deployed build stamp against the
// running one; inside a shell, the download server's manifest against the
// running version, at most once a day on its own.
import type { UpdateCheckResult } from '../frame/topBarSlots';
import { isNewerVersion } from './versions';

export type DownloadResult = Extract<UpdateCheckResult, { kind: 'download' }>;

/** Local-storage key: time of the last automatic check that did not fail (ms, decimal text). */
export const LastCheckKey = 'quillet.updateCheck';
/** Local-storage key: that check's download offer as JSON, absent when it found none. */
export const FoundKey = 'quillet.updateCheck.found';
export const CheckFreshMs = 86_400_000;

export interface UpdateCheckEnv {
  isShell: boolean;
  /** The running platform's code (only "windows" and "android" have installers). */
  platform(): string;
  appVersion: string;
  /** The stamp compiled into this build. */
  buildStamp: string;
  /** The download server's address, without a trailing slash. */
  downloadServer: string;
  fetchJson(url: string): Promise<unknown>;
  now(): number;
  storage: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;
}

/** GET without caches; a status outside 200–299 fails with "HTTP <status>", a body that is not JSON fails too. */
export async function fetchJson(url: string): Promise<unknown> {
  const answer = await fetch(url, { cache: 'no-store' });
  if (!answer.ok) throw new Error(`HTTP ${answer.status}`);
  return answer.json();
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function createUpdateCheck(env: UpdateCheckEnv) {
  const current: UpdateCheckResult = { kind: 'current', version: env.appVersion };

  async function fromBuildStamp(): Promise<UpdateCheckResult> {
    const stamp = await env.fetchJson(`/version.json?t=${env.now()}`);
    if (!isObject(stamp)) return { kind: 'error' };
    // The build, not the version, decides: a rebuild of the same version is still new.
    if (stamp.build === env.buildStamp) return current;
    return { kind: 'reload', version: typeof stamp.version === 'string' ? stamp.version : '' };
  }

  async function fromManifest(): Promise<UpdateCheckResult> {
    const manifest = await env.fetchJson(`${env.downloadServer}/latest.json?t=${env.now()}`);
    if (!isObject(manifest)) return { kind: 'error' };
    const platform = env.platform();
    const entry = platform === 'android' ? manifest.android : platform === 'windows' ? manifest.windows : undefined;
    if (!entry) return current;
    if (typeof manifest.version !== 'string') return { kind: 'error' };
    if (!isNewerVersion(manifest.version, env.appVersion)) return current;
    // An offer that could not be opened is no offer.
    if (!isObject(entry) || typeof entry.url !== 'string' || entry.url === '') return { kind: 'error' };
    return { kind: 'download', version: manifest.version, url: entry.url };
  }

  /** One check; never raises: every failure is the "error" result. */
  async function checkForUpdate(): Promise<UpdateCheckResult> {
    try {
      return await (env.isShell ? fromManifest() : fromBuildStamp());
    } catch {
      return { kind: 'error' };
    }
  }

  function storedOffer(): DownloadResult | null {
    const text = env.storage.getItem(FoundKey);
    if (text === null) return null;
    try {
      const found: unknown = JSON.parse(text);
      if (
        isObject(found) &&
        found.kind === 'download' &&
        typeof found.version === 'string' &&
        typeof found.url === 'string' &&
        isNewerVersion(found.version, env.appVersion)
      )
        return { kind: 'download', version: found.version, url: found.url };
    } catch {
      // a damaged entry offers nothing
    }
    return null;
  }

  /**
   * The automatic check, inside a shell only: within a day of the last one
   * (a time in the future counts as within) it fetches nothing and answers
   * the remembered offer if that is still newer than this version.
   */
  async function dailyUpdateCheck(): Promise<DownloadResult | null> {
    if (!env.isShell) return null;
    try {
      // Not a number (NaN): the comparison fails and a check runs.
      const last = Number(env.storage.getItem(LastCheckKey) ?? 0);
      if (env.now() - last < CheckFreshMs) return storedOffer();
      const result = await checkForUpdate();
      // A failed check leaves everything as it was, so the next start checks again.
      if (result.kind === 'error') return null;
      env.storage.setItem(LastCheckKey, String(env.now()));
      if (result.kind === 'download') {
        env.storage.setItem(FoundKey, JSON.stringify(result));
        return result;
      }
      env.storage.removeItem(FoundKey);
      return null;
    } catch {
      // Storage refused: the check shows nothing and is tried at the next start.
      return null;
    }
  }

  return { checkForUpdate, dailyUpdateCheck };
}
