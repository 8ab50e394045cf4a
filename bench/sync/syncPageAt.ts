// The sync probe page as it was at a git revision, built and served beside
// this checkout's, for benchmarks that run the two in turn (AGAINST=<rev>).
import path from 'node:path';
import { filesAt } from '../lib/revision';
import { serveSyncPage } from '../../web/test/sync-page/serve';
import type { PageServer } from '../../web/test/serve-page';

export async function serveSyncPageAt(ref: string): Promise<PageServer> {
  const source = filesAt(ref, ['web', 'package.json']);
  try {
    const server = await serveSyncPage(true, path.join(source.dir, 'web/test/sync-page'));
    return {
      url: server.url,
      close: async () => {
        await server.close();
        source.remove();
      },
    };
  } catch (e) {
    source.remove();
    throw e;
  }
}
