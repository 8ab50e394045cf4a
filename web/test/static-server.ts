// A static file server over one folder on a free loopback port, for the
// browser tests: what they load comes from disk, never from a dev server.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import type { AddressInfo } from 'node:net';

export interface FolderServer {
  /** Origin of the server, without a trailing slash. */
  origin: string;
  close(): Promise<void>;
}

const types: Record<string, string> = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.webmanifest': 'application/manifest+json',
};

/**
 * Serves the files below `root`, "/" as index.html. A path that names no
 * file answers 404, or with `fallback` (a file below `root`) that file, the
 * way a static host serves a single-page app.
 */
export async function serveFolder(root: string, fallback?: string): Promise<FolderServer> {
  const server = http.createServer((req, res) => {
    const name = new URL(req.url ?? '/', 'http://x').pathname;
    let file = path.join(root, name === '/' ? 'index.html' : decodeURIComponent(name));
    const missing = !file.startsWith(root) || !fs.existsSync(file) || fs.statSync(file).isDirectory();
    if (missing && !fallback) {
      res.writeHead(404).end();
      return;
    }
    if (missing) file = path.join(root, fallback!);
    res.writeHead(200, {
      'content-type': types[path.extname(file)] ?? 'application/octet-stream',
      'cache-control': 'no-store',
    });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}
