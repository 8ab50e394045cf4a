// The update check bound to this page: its mode, platform, version, build
// stamp and storage.
import { isShell } from '../backend/client';
import { buildStamp } from '../frame/buildStamp';
import { appVersion, platformCode } from '../frame/reports';
import { createUpdateCheck, fetchJson } from './check';
import { downloadServer } from './downloadServer';

export const { checkForUpdate, dailyUpdateCheck } = createUpdateCheck({
  isShell,
  platform: platformCode,
  appVersion,
  buildStamp,
  downloadServer,
  fetchJson,
  now: () => Date.now(),
  storage: {
    getItem: (key) => localStorage.getItem(key),
    setItem: (key, value) => localStorage.setItem(key, value),
    removeItem: (key) => localStorage.removeItem(key),
  },
});

/** Arms the automatic check for 8 s from now; the returned function cancels it, and drops a late answer. */
export function armDailyUpdateCheck(
  onOffer: (offer: Awaited<ReturnType<typeof dailyUpdateCheck>>) => void,
): () => void {
  let live = true;
  const timer = setTimeout(() => {
    void dailyUpdateCheck().then((offer) => {
      if (live) onOffer(offer);
    });
  }, 8000);
  return () => {
    live = false;
    clearTimeout(timer);
  };
}
