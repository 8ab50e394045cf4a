// Builds the frame fixture page into a scratch folder and serves it, so that
// nothing of it ships in dist/.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import type { AddressInfo } from 'node:net';
import { build } from 'vite';
import { scratchDir } from '../../test/browser';

export interface FixtureServer {
  /** Address of the fixture page. */
  url: string;
  close(): Promise<void>;
}

const types: Record<string, string> = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2',
};

export async function serveFrameFixture(): Promise<FixtureServer> {
  const outDir = scratchDir('quillet-frame-');
  await build({
    configFile: path.resolve('vite.config.ts'),
    logLevel: 'silent',
    build: {
      outDir,
      emptyOutDir: true,
      rollupOptions: { input: path.resolve('web/frame/frame-fixture/index.html') },
    },
  });
  const server = http.createServer((req, res) => {
    const file = path.join(outDir, decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname));
    if (!file.startsWith(outDir) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': types[path.extname(file)] ?? 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${(server.address() as AddressInfo).port}/frame/frame-fixture/index.html`,
    close: () => new Promise<void>((resolve) => server.close(() => {
      fs.rmSync(outDir, { recursive: true, force: true });
      resolve();
    })),
  };
}
