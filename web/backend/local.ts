// The local backend service (backend/serve.sh, which `make run` starts): the
// address and publishable key the client uses unless a build sets others
// (see ./client.ts). The address is what the test build's bundle has
// compiled in, so the browser tests take it from here.
export const LocalBackendUrl = 'http://127.0.0.1:54321';
// A public client key (the gateway's default, backend/gateway/config.cpp), not a user secret.
export const LocalPublishableKey = 'sb_publishable_quillet_local_dev_key';
