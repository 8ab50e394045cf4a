// The backend service's address: the local service (the gateway's default
// port, backend/gateway/config.h) unless the build sets VITE_BACKEND_URL.
// The page's client takes it from here, and so does the build's service.json,
// from which the desktop shell learns which service its page talks to.
export const LocalBackendUrl = 'http://127.0.0.1:54321';

export const backendUrlOf = (configured: string | undefined): string => configured || LocalBackendUrl;
