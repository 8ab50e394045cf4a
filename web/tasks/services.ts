// Operations these screens call that other parts of the app own: the
// organisation creation of the collaboration screens and the notification
// permission of the reminders. Each owner installs its operation at start-up;
// the screens call them through here so that they load without those modules.

type CreateOrg = (name: string) => Promise<string>;
type EnableNotifications = () => Promise<unknown> | void;

let createOrgImpl: CreateOrg | null = null;
let enableNotificationsImpl: EnableNotifications | null = null;

export function installCreateOrg(fn: CreateOrg): void {
  createOrgImpl = fn;
}

export function installEnableNotifications(fn: EnableNotifications): void {
  enableNotificationsImpl = fn;
}

/** Resolves to the new organisation's id, or rejects with an error whose message can be shown. */
export function createOrg(name: string): Promise<string> {
  if (!createOrgImpl) return Promise.reject(new Error('Organizations are not available in this version.'));
  return createOrgImpl(name);
}

/** Asks for notification permission where needed; its outcome is not awaited. */
export function enableNotifications(): void {
  try {
    void Promise.resolve(enableNotificationsImpl?.()).catch(() => undefined);
  } catch {
    // A refused permission prompt must not stop the reminder from being saved.
  }
}
