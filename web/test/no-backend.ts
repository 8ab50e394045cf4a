// For browser tests without a backend of their own: the backend and download
// server addresses compiled into the bundle are refused inside the browser,
// so that a service listening there (a developer's `make run`) is never
// reached, and a call fails at once as it does offline. A page that stands in
// a shell asks the download server for updates on its own.
import type { BrowserContext } from 'playwright-core';
import { LocalBackendUrl, LocalDownloadUrl } from '../backend/local';

/** What routes requests: a browser context (its pages, popups and workers) or one page. */
type Router = Pick<BrowserContext, 'route' | 'routeWebSocket'>;

/**
 * Refuses every HTTP request and realtime socket to the compiled backend
 * address, and every request to the download server; `seen` gets each
 * address refused. A route the test adds afterwards comes first.
 */
export async function refuseBackend(target: Router, seen?: (url: string) => void): Promise<void> {
  for (const address of [LocalBackendUrl, LocalDownloadUrl])
    await target.route(`${address}/**`, (route) => {
      seen?.(route.request().url());
      return route.abort();
    });
  await target.routeWebSocket(`${LocalBackendUrl.replace(/^http/, 'ws')}/**`, (socket) => {
    seen?.(socket.url());
    return socket.close();
  });
}
