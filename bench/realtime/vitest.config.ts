import { existsSync } from 'node:fs';
import { defineConfig } from 'vitest/config';

// On demand: npx vitest run --config bench/realtime/vitest.config.ts
// Starts a throwaway backend service like the protocol suites, with the
// release build of the gateway (make build-release) unless QUILLET_GATEWAY
// names another one.
const release = 'build/release/backend/gateway/quillet-gateway';
if (!process.env.QUILLET_GATEWAY) {
  if (!existsSync(release))
    throw new Error(`no gateway at ${release}: run make build-release (or set QUILLET_GATEWAY)`);
  process.env.QUILLET_GATEWAY = release;
}

export default defineConfig({
  test: {
    include: ['bench/realtime/*.bench.test.ts'],
    globalSetup: ['backend/tests/protocol/global-setup.ts'],
    environment: 'node',
    testTimeout: 600_000,
    hookTimeout: 120_000,
  },
});
