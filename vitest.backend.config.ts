import { defineConfig } from 'vitest/config';

// Protocol tests of the local backend service: the real client library
// against a throwaway cluster and gateway (see the global setup).
export default defineConfig({
  test: {
    include: ['backend/tests/protocol/**/*.test.ts', 'web/**/*.backend.test.ts'],
    globalSetup: ['backend/tests/protocol/global-setup.ts'],
    environment: 'node',
    testTimeout: 30_000,
    hookTimeout: 120_000,
    fileParallelism: true,
    maxWorkers: 4,
  },
});
