// The sync probe page, built and served on a local origin of its own.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { serveBuiltPage, type PageServer } from '../serve-page';

export type { SyncProbe } from './main';

const here = path.dirname(fileURLToPath(import.meta.url));

/** `minify` false keeps the names, for CPU profiles; `root` serves another copy of the page's folder. */
export function serveSyncPage(minify = true, root = here): Promise<PageServer> {
  return serveBuiltPage({
    configFile: false,
    root,
    base: './',
    logLevel: 'error',
    build: { target: 'es2022', minify },
  });
}
