import { defineConfig } from 'vitest/config';

// On demand only: npx vitest run --config bench/tasks/vitest.config.ts
export default defineConfig({
  test: {
    include: ['bench/tasks/**/*.bench.test.ts'],
    testTimeout: 900_000,
    hookTimeout: 300_000,
  },
});
