// The local backend service (backend/serve.sh, which `make run` starts): the
// addresses and publishable key the page uses unless a build sets others
// (see ./client.ts and ./site.ts). They are what the test build's bundle has
// compiled in, so the browser and shell tests take them from here.
export const LocalBackendUrl = 'http://127.0.0.1:54321';
// A public client key (the gateway's default, backend/gateway/config.cpp), not a user secret.
export const LocalPublishableKey = 'sb_publishable_quillet_local_dev_key';
/** The web edition beside it (serve.sh --web). */
export const LocalWebEditionUrl = 'http://127.0.0.1:1420';
/** The download server ("latest.json" and the installers): a folder the web edition serves. */
export const LocalDownloadUrl = `${LocalWebEditionUrl}/downloads`;
