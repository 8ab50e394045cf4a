import { defineConfig } from 'vitest/config';

// End-to-end tests in Debian's Chromium against the built dist/.
export default defineConfig({
  test: {
    include: ['web/**/*.e2e.test.{ts,tsx}'],
    globalSetup: ['web/test/serve-dist.ts'],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: true,
    maxWorkers: 4,
  },
});
