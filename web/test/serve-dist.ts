import fs from 'node:fs';
import path from 'node:path';
import type { TestProject } from 'vitest/node';
import { serveFolder } from './static-server';

// Serves the built dist/ the way a static host serves the web edition:
// unknown paths fall back to index.html.
export default async function setup(project: TestProject) {
  const root = path.resolve('dist');
  if (!fs.existsSync(path.join(root, 'index.html'))) throw new Error('dist/ is not built: run `npm run build` first');
  const server = await serveFolder(root, 'index.html');
  project.provide('baseURL', server.origin);
  return server.close;
}

declare module 'vitest' {
  export interface ProvidedContext {
    baseURL: string;
  }
}
