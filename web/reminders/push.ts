// The page's web-push subscription, wired to the backend client and the browser.
import { backendClient, isShell } from '../backend/client';
import { getState } from '../store';
import { pageStorage } from './storage';
import { makeWebPush, pagePermission, pageServiceWorker } from './webPush';

export { PushEndpointKey, base64UrlToBytes } from './webPush';

export const { isPushSupported, isPushActive, subscribePush, forgetPushSubscription } = makeWebPush({
  isShell,
  storage: pageStorage(),
  rpc: (fn, args) => backendClient.rpc(fn, args),
  currentUserId: () => getState().userId,
  userAgent: () => (typeof navigator !== 'undefined' ? navigator.userAgent : ''),
  permission: pagePermission,
  serviceWorker: pageServiceWorker,
});
