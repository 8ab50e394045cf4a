// Production builds for the benchmarks. Vitest runs with NODE_ENV=test, which
// a build started from inside it inherits, and the UI library then ships its
// development build: several times slower than what users run.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { filesAt } from './revision';

const productionEnv = { ...process.env, NODE_ENV: 'production' };

/** Builds the app into `outDir` as `npm run build` does for the shell, and checks that it is a production build. */
export function buildProductionApp(outDir: string): void {
  execFileSync('npx', ['vite', 'build', '--outDir', outDir, '--emptyOutDir', '--logLevel', 'error'], {
    stdio: 'inherit',
    env: productionEnv,
  });
  assertProductionBuild(outDir);
}

/**
 * Builds the app as it stands at the git revision `ref` into `outDir`, from
 * that revision's files with this checkout's installed packages, so that a
 * benchmark can run it beside this checkout's build.
 */
export function buildProductionAppAt(ref: string, outDir: string): void {
  const source = filesAt(ref);
  try {
    execFileSync('npx', ['vite', 'build', '--outDir', outDir, '--emptyOutDir', '--logLevel', 'error'], {
      cwd: source.dir,
      stdio: 'inherit',
      env: productionEnv,
    });
  } finally {
    source.remove();
  }
  assertProductionBuild(outDir);
}

/** Runs `build` with NODE_ENV=production, for builds made in this process. */
export async function withProductionEnv<T>(build: () => Promise<T>): Promise<T> {
  const before = process.env.NODE_ENV;
  process.env.NODE_ENV = 'production';
  try {
    return await build();
  } finally {
    process.env.NODE_ENV = before;
  }
}

/** Throws unless the UI library in the built scripts is its production build (it names errors by number only). */
export function assertProductionBuild(outDir: string): void {
  const scripts = fs
    .readdirSync(path.join(outDir, 'assets'))
    .filter((f) => f.endsWith('.js'))
    .map((f) => fs.readFileSync(path.join(outDir, 'assets', f), 'utf8'));
  if (!scripts.some((s) => s.includes('Minified React error'))) {
    throw new Error(`${outDir} does not hold the production build of React`);
  }
}
