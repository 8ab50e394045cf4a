// Opens addresses with the desktop's default handler: web pages, mail and
// telephone links only; anything else is refused by the shell with
// "Not allowed to open url <address>".
import { invoke } from './core';

export function openUrl(url: string | URL, openWith?: string): Promise<void> {
  return invoke<void>('plugin:opener|open_url', { url: String(url), with: openWith });
}
