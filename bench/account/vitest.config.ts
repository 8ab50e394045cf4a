import { defineConfig } from 'vitest/config';

// On demand: npx vitest run --config bench/account/vitest.config.ts
// (needs `make build-test`: it serves dist/ with the web-edition server and
// starts a throwaway backend service like the signed-in checks).
export default defineConfig({
  test: {
    include: ['bench/account/*.bench.test.ts'],
    globalSetup: ['web/test/signed-in/global-setup.ts'],
    environment: 'node',
    testTimeout: 600_000,
    hookTimeout: 120_000,
  },
});
