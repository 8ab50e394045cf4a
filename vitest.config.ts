import { defineConfig } from 'vitest/config';

// Unit tests: everything named *.test.ts(x) under web/ except end-to-end ones.
export default defineConfig({
  // The build stamp the page build compiles in (vite.config.ts); a fixed one here.
  define: { __QUILLET_BUILD__: JSON.stringify('1796448517780') },
  test: {
    include: ['web/**/*.test.{ts,tsx}'],
    exclude: [
      'web/**/*.e2e.test.{ts,tsx}',
      'web/**/*.signed-in.test.{ts,tsx}',
      'web/**/*.backend.test.{ts,tsx}',
      'node_modules/**',
    ],
    environment: 'node',
  },
});
