import { defineConfig } from 'vitest/config';

// On demand: npx vitest run --config bench/sharing/vitest.config.ts
// (starts a throwaway backend service like the protocol suites; set
// QUILLET_GATEWAY when the gateway is not built at its default place).
export default defineConfig({
  test: {
    include: ['bench/sharing/*.bench.test.ts'],
    globalSetup: ['backend/tests/protocol/global-setup.ts'],
    environment: 'node',
    testTimeout: 600_000,
    hookTimeout: 120_000,
  },
});
