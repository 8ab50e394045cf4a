import { defineConfig } from 'vitest/config';

// Signed-in browser checks: Chromium on the built front end served by the
// web-edition server, against a throwaway cluster and gateway.
export default defineConfig({
  test: {
    include: ['web/**/*.signed-in.test.ts'],
    globalSetup: ['web/test/signed-in/global-setup.ts'],
    environment: 'node',
    testTimeout: 60_000,
    hookTimeout: 120_000,
    fileParallelism: true,
    maxWorkers: 4,
  },
});
