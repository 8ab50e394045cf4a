import { defineConfig, type Plugin } from 'vite';
import { fileURLToPath } from 'node:url';
import { version } from './package.json';
import local from './backend/local-service.json';

const here = (p: string) => fileURLToPath(new URL(p, import.meta.url));

// One stamp per build, compiled into the page and written into version.json:
// a page compares the two to tell whether the deployed build is its own.
const buildStamp = String(Date.now());

function buildStampFile(): Plugin {
  const body = `${JSON.stringify({ version, build: buildStamp })}\n`;
  return {
    name: 'quillet-build-stamp',
    configureServer(server) {
      server.middlewares.use('/version.json', (_req, res) => {
        res.setHeader('content-type', 'application/json');
        res.setHeader('cache-control', 'no-store');
        res.end(body);
      });
    },
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: 'version.json', source: body });
    },
  };
}

// The shell embeds dist/ as it stands and the web edition serves it at the
// root of its origin. Root-absolute URLs keep the page whole at any address
// inside the app (a relative ./assets/ would break below a nested path).
export default defineConfig({
  root: here('./web'),
  publicDir: here('./web/static'),
  base: '/',
  define: { __QUILLET_BUILD__: JSON.stringify(buildStamp) },
  plugins: [buildStampFile()],
  resolve: {
    alias: [
      { find: /^@supabase\/storage-js$/, replacement: here('./web/backend/absentServices.ts') },
      { find: /^@supabase\/functions-js$/, replacement: here('./web/backend/absentServices.ts') },
    ],
  },
  build: {
    outDir: here('./dist'),
    emptyOutDir: true,
    target: 'es2022',
    sourcemap: false,
    // Libraries change far less often than our own code and compile faster
    // as chunks of their own; the backend client and the reports module are
    // chunks of their own so that index.html can preload them with the rest.
    rolldownOptions: {
      output: {
        codeSplitting: {
          groups: [
            { name: 'supabase', test: /node_modules[\\/]@supabase/ },
            { name: 'react-dom', test: /node_modules[\\/](react-dom|scheduler)[\\/]/ },
            { name: 'ui', test: /node_modules[\\/](react|@dnd-kit|lucide-react)[\\/]/ },
            { name: 'client', test: /web[\\/]backend[\\/]client\.ts$/ },
            { name: 'telemetry', test: /web[\\/]frame[\\/]reports\.ts$/ },
          ],
        },
      },
    },
  },
  // The web edition's address: one spelling of the loopback host, since
  // localhost and 127.0.0.1 are different origins with different storage.
  server: { host: '127.0.0.1', port: local.webEditionPort, strictPort: true },
});
