// For browser tests without a backend of their own: the backend address
// compiled into the bundle is refused inside the browser, so that a service
// listening there (a developer's `make run`) is never reached, and a call
// fails at once as it does offline.
import type { BrowserContext } from 'playwright-core';
import { LocalBackendUrl } from '../backend/local';

/** What routes requests: a browser context (its pages, popups and workers) or one page. */
type Router = Pick<BrowserContext, 'route' | 'routeWebSocket'>;

/** Refuses every HTTP request and realtime socket to the compiled backend address; `seen` gets each address refused. */
export async function refuseBackend(target: Router, seen?: (url: string) => void): Promise<void> {
  await target.route(`${LocalBackendUrl}/**`, (route) => {
    seen?.(route.request().url());
    return route.abort();
  });
  await target.routeWebSocket(`${LocalBackendUrl.replace(/^http/, 'ws')}/**`, (socket) => {
    seen?.(socket.url());
    return socket.close();
  });
}
