import { defineConfig } from 'vitest/config';

// On demand only, over the built dist/: npm run build && npx vitest run --config bench/frame/vitest.config.ts
export default defineConfig({
  test: {
    include: ['bench/frame/**/*.bench.test.ts'],
    testTimeout: 600_000,
    hookTimeout: 120_000,
  },
});
