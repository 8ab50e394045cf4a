import { defineConfig } from 'vitest/config';

// On demand only: npx vitest run --config bench/backup/vitest.config.ts
export default defineConfig({
  test: {
    include: ['bench/backup/*.bench.test.ts'],
    testTimeout: 900_000,
    hookTimeout: 300_000,
  },
});
