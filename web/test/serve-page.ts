// Builds a test-only page with vite into a scratch folder and serves it on one
// local origin, so that nothing of it ships in dist/ and parallel runs never
// share a folder or a port.
import fs from 'node:fs';
import path from 'node:path';
import { build, type InlineConfig } from 'vite';
import { scratchDir } from './browser';
import { serveFolder } from './static-server';

export interface PageServer {
  /** Address of the page. */
  url: string;
  close(): Promise<void>;
}

/**
 * Builds with `config` (its output folder is chosen here) and serves the
 * result; `page` is the path of the page below the server's root.
 */
export async function serveBuiltPage(config: InlineConfig, page = ''): Promise<PageServer> {
  const outDir = scratchDir('quillet-page-');
  await build({
    logLevel: 'silent',
    ...config,
    build: { ...config.build, outDir, emptyOutDir: true },
  });
  const server = await serveFolder(outDir);
  return {
    url: `${server.origin}/${page}`,
    close: async () => {
      await server.close();
      fs.rmSync(outDir, { recursive: true, force: true });
    },
  };
}

/**
 * A fixture page under web/ (`html`, relative to the repository) built with
 * the app's own vite configuration, so it gets the same styles, fonts and
 * chunks as the shipped page.
 */
export function serveAppFixture(html: string): Promise<PageServer> {
  const root = path.resolve('web');
  const input = path.resolve(html);
  return serveBuiltPage(
    { configFile: path.resolve('vite.config.ts'), build: { rollupOptions: { input } } },
    path.relative(root, input).split(path.sep).join('/'),
  );
}
