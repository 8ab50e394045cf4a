// The sync probe page as it was at a git revision, built and served beside
// this checkout's, for benchmarks that run the two in turn (AGAINST=<rev>).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { scratchDir } from '../../web/test/browser';
import { serveBuiltPage, type PageServer } from '../../web/test/serve-page';

export async function serveSyncPageAt(ref: string): Promise<PageServer> {
  const source = scratchDir('quillet-sync-at-');
  try {
    const files = execFileSync('git', ['archive', '--format=tar', ref, 'web', 'package.json'], { maxBuffer: 1 << 30 });
    execFileSync('tar', ['-x', '-C', source], { input: files });
    fs.symlinkSync(path.resolve('node_modules'), path.join(source, 'node_modules'), 'dir');
    const server = await serveBuiltPage({
      configFile: false,
      root: path.join(source, 'web/test/sync-page'),
      base: './',
      logLevel: 'error',
      build: { target: 'es2022', minify: true },
    });
    return {
      url: server.url,
      close: async () => {
        await server.close();
        fs.rmSync(source, { recursive: true, force: true });
      },
    };
  } catch (e) {
    fs.rmSync(source, { recursive: true, force: true });
    throw e;
  }
}
