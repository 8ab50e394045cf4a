// The local backend service (backend/serve.sh, which `make run` starts): the
// addresses and publishable key the page uses unless a build sets others
// (see ./client.ts and ./site.ts). They are what the test build's bundle has
// compiled in, so the browser and shell tests take them from here. The
// gateway's defaults and the scripts read the same file.
import local from '../../backend/local-service.json' with { type: 'json' };

export const LocalBackendUrl = `http://127.0.0.1:${local.backendPort}`;
// A public client key, not a user secret.
export const LocalPublishableKey = local.publishableKey;
/** The web edition beside it (serve.sh --web). */
export const LocalWebEditionUrl = `http://127.0.0.1:${local.webEditionPort}`;
/** The download server ("latest.json" and the installers): a folder the web edition serves. */
export const LocalDownloadUrl = `${LocalWebEditionUrl}/downloads`;
