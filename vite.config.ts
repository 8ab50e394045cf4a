import { defineConfig } from 'vite';
import { fileURLToPath } from 'node:url';

const here = (p: string) => fileURLToPath(new URL(p, import.meta.url));

// The shell embeds dist/ as it stands; relative asset URLs keep the build
// independent of the origin it is served from.
export default defineConfig({
  root: here('./web'),
  publicDir: here('./web/static'),
  base: './',
  build: {
    outDir: here('./dist'),
    emptyOutDir: true,
    target: 'es2022',
    sourcemap: false,
    // The UI renderer and the backend client library change far less often
    // than our own code and compile faster as chunks of their own.
    rolldownOptions: {
      output: {
        codeSplitting: {
          groups: [
            { name: 'supabase', test: /node_modules[\\/]@supabase/ },
            { name: 'react', test: /node_modules[\\/](react|react-dom|scheduler)[\\/]/ },
          ],
        },
      },
    },
  },
  // The web edition's address: one spelling of the loopback host, since
  // localhost and 127.0.0.1 are different origins with different storage.
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
});
