// The top bar's start effects owned by the release notes and the update
// check. Neither is built yet: these are the places they plug into, and
// until then they do nothing.
import type { UpdateCheckResult } from '../updates/types';

/**
 * The once-per-version rule: remembers the running version and answers
 * whether "What's new" should open. Nothing is remembered yet.
 */
export function applyVersionRule(): boolean {
  return false;
}

/**
 * Arms the daily update check for 8 s after the top bar appears and gives
 * back its cancel. There is no update check yet, so nothing is armed.
 */
export function armDailyUpdateCheck(_onOffer: (offer: UpdateCheckResult | null) => void): () => void {
  return () => undefined;
}
