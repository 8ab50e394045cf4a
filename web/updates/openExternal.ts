import { openUrl } from '../shell/opener';

/**
 * Opens an address outside the page: inside the shell with the system's
 * default handler, in a browser in a new tab. The outcome is not observed.
 */
export function openExternal(url: string, isShell: boolean): void {
  if (isShell) openUrl(url).catch(() => undefined);
  else window.open(url, '_blank', 'noopener');
}
