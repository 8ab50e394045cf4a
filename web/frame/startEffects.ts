// The top bar's start effects owned by the release notes and the update
// check, bound to this page's storage and version.
import { armDailyUpdateCheck as arm } from '../updates/service';
import { applyVersionRule as versionRule } from '../updates/notes';
import type { UpdateCheckResult } from '../updates/types';
import { appVersion } from './reports';

/** The once-per-version rule: remembers the running version and answers whether "What's new" should open. */
export function applyVersionRule(): boolean {
  return versionRule(localStorage, appVersion);
}

/** Arms the daily update check for 8 s after the top bar appears and gives back its cancel. */
export function armDailyUpdateCheck(onOffer: (offer: UpdateCheckResult | null) => void): () => void {
  return arm(onOffer);
}
