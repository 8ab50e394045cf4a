// Web push on the page's side: the subscription saved with the backend, and
// whether the poll leaves reminders to it.
import { LocalUserId } from '../store';

export const PushEndpointKey = 'quillet.push.endpoint';

export type PushPlatform = 'ios' | 'android' | 'web';

/** The backend's remote procedures, answered as the client library answers them. */
export type Rpc = (fn: string, args?: Record<string, unknown>) => PromiseLike<{ data: unknown; error: unknown }>;

export interface PushEnv {
  isShell: boolean;
  storage: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'> | null;
  rpc: Rpc;
  currentUserId(): string;
  userAgent(): string;
  /** The page's notification permission, undefined without the Notification API. */
  permission(): NotificationPermission | undefined;
  /** The service-worker container, when the page has one and the Push API too. */
  serviceWorker(): ServiceWorkerContainer | undefined;
  logger?: Pick<Console, 'warn'>;
}

/** Standard base64 of a base64url text, padding restored. */
export function base64UrlToBytes(text: string): Uint8Array<ArrayBuffer> {
  const padded = text + '='.repeat((4 - (text.length % 4)) % 4);
  const raw = atob(padded.replace(/-/g, '+').replace(/_/g, '/'));
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

export function pushPlatform(userAgent: string): PushPlatform {
  if (/iPhone|iPad/i.test(userAgent)) return 'ios';
  if (/Android/i.test(userAgent)) return 'android';
  return 'web';
}

function readStored(env: PushEnv): string {
  try {
    return env.storage?.getItem(PushEndpointKey) ?? '';
  } catch {
    return '';
  }
}

/** The subscription's JSON form, checked: every field is sent to the backend. */
function subscriptionFields(sub: PushSubscription): { endpoint: string; p256dh: string; auth: string } {
  const json = sub.toJSON();
  const endpoint = json.endpoint;
  const p256dh = json.keys?.p256dh;
  const auth = json.keys?.auth;
  if (!endpoint || !p256dh || !auth) throw new Error('the browser gave an incomplete push subscription');
  return { endpoint, p256dh, auth };
}

export interface WebPush {
  isPushSupported(): boolean;
  isPushActive(): boolean;
  subscribePush(): Promise<void>;
  forgetPushSubscription(): Promise<void>;
}

export function makeWebPush(env: PushEnv): WebPush {
  const logger = env.logger ?? console;
  let inProgress = false;

  function isPushSupported(): boolean {
    return !env.isShell && env.serviceWorker() !== undefined && env.permission() !== undefined;
  }

  function isPushActive(): boolean {
    return isPushSupported() && readStored(env) !== '' && env.permission() === 'granted';
  }

  async function attempt(container: ServiceWorkerContainer): Promise<void> {
    const { data: key, error: keyError } = await env.rpc('push_public_key');
    // No key: push is simply not offered by this backend.
    if (keyError || typeof key !== 'string' || key === '') return;
    await container.register('/sw.js');
    const registration = await container.ready;
    const existing = await registration.pushManager.getSubscription();
    const sub =
      existing ??
      (await registration.pushManager.subscribe({
        userVisibleOnly: true,
        applicationServerKey: base64UrlToBytes(key),
      }));
    const { endpoint, p256dh, auth } = subscriptionFields(sub);
    const { error } = await env.rpc('save_push_subscription', {
      p_endpoint: endpoint,
      p_p256dh: p256dh,
      p_auth: auth,
      p_platform: pushPlatform(env.userAgent()),
    });
    if (error) throw error;
    env.storage?.setItem(PushEndpointKey, endpoint);
  }

  /** Never asks for permission and never raises; a call during an attempt is dropped. */
  async function subscribePush(): Promise<void> {
    if (inProgress || !isPushSupported()) return;
    if (env.permission() !== 'granted' || env.currentUserId() === LocalUserId) return;
    inProgress = true;
    try {
      await attempt(env.serviceWorker()!);
    } catch (err) {
      logger.warn('Push notifications unavailable', err);
    } finally {
      inProgress = false;
    }
  }

  /**
   * Drops the saved subscription from the backend while the sign-in is still
   * valid. The key goes first, so the poll shows reminders again whatever the
   * call does; the browser's subscription and the worker stay for the next user.
   */
  async function forgetPushSubscription(): Promise<void> {
    const endpoint = readStored(env);
    if (!endpoint) return;
    try {
      env.storage?.removeItem(PushEndpointKey);
    } catch {
      // Storage refused; the backend call still goes out.
    }
    try {
      await env.rpc('remove_push_subscription', { p_endpoint: endpoint });
    } catch {
      // Sign-out goes on whatever the backend answers.
    }
  }

  return { isPushSupported, isPushActive, subscribePush, forgetPushSubscription };
}

/** The page's own service-worker container, when it also has the Push and Notification APIs. */
export function pageServiceWorker(): ServiceWorkerContainer | undefined {
  if (typeof navigator === 'undefined' || !('serviceWorker' in navigator)) return undefined;
  if (typeof PushManager === 'undefined') return undefined;
  return navigator.serviceWorker;
}

export function pagePermission(): NotificationPermission | undefined {
  return typeof Notification === 'function' ? Notification.permission : undefined;
}
