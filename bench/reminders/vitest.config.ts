import { defineConfig } from 'vitest/config';

// On demand only: npx vitest run --config bench/reminders/vitest.config.ts
export default defineConfig({
  test: {
    include: ['bench/reminders/**/*.bench.test.ts'],
    testTimeout: 600_000,
    hookTimeout: 120_000,
  },
});
