// The frame fixture page, built on its own so that nothing of it ships in dist/.
import { serveAppFixture, type PageServer } from '../../test/serve-page';

export type FixtureServer = PageServer;

export function serveFrameFixture(): Promise<FixtureServer> {
  return serveAppFixture('web/frame/frame-fixture/index.html');
}
