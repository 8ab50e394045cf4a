// The web edition's service worker: it shows pushed reminders and brings the
// app forward when one is clicked. It handles no fetches: nothing is cached
// and there is no offline mode.
/* global self */
'use strict';

const DEFAULT_TITLE = 'Quillet';
const DEFAULT_BODY = 'Reminder';
const ICON = '/icon-192.png';

const text = (v) => (typeof v === 'string' ? v : '');

// A JSON object gives its fields; other text is the title; no data, or JSON
// that is no object, gives the defaults.
function readPayload(data) {
  if (!data) return {};
  let raw;
  try {
    raw = data.text();
  } catch {
    return {};
  }
  try {
    const value = JSON.parse(raw);
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : {};
  } catch {
    return { title: raw };
  }
}

self.addEventListener('install', () => {
  // A new version takes over at once.
  void self.skipWaiting();
});

self.addEventListener('activate', (event) => {
  event.waitUntil(self.clients.claim());
});

self.addEventListener('push', (event) => {
  const payload = readPayload(event.data);
  const options = {
    body: text(payload.body) || DEFAULT_BODY,
    icon: ICON,
    badge: ICON,
    data: { url: '/' },
  };
  if (text(payload.tag)) options.tag = payload.tag;
  event.waitUntil(self.registration.showNotification(text(payload.title) || DEFAULT_TITLE, options));
});

self.addEventListener('notificationclick', (event) => {
  event.notification.close();
  const url = text(event.notification.data && event.notification.data.url) || '/';
  event.waitUntil(
    (async () => {
      const windows = await self.clients.matchAll({ type: 'window', includeUncontrolled: true });
      for (const client of windows) {
        if (typeof client.focus !== 'function') continue;
        try {
          await client.focus();
          return;
        } catch {
          // Not focusable from here; try the next one.
        }
      }
      await self.clients.openWindow(url);
    })(),
  );
});
