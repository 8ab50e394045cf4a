import { defineConfig } from 'vitest/config';

// On demand only: npx vitest run --config bench/store/vitest.config.ts
export default defineConfig({
  test: {
    include: ['bench/store/**/*.bench.test.ts'],
    testTimeout: 600_000,
    hookTimeout: 120_000,
  },
});
