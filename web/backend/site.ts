// The web edition's address, where mail links and the shell's password reset
// lead; the service's site address (the gateway's QUILLET_SITE_URL). A build
// for another service sets VITE_WEB_EDITION_URL.
import { LocalWebEditionUrl } from './local';

export const webEditionUrl: string = (import.meta.env.VITE_WEB_EDITION_URL || LocalWebEditionUrl).replace(/\/+$/, '');
