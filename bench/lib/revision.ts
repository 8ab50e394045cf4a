// A git revision's files beside this checkout, for benchmarks that run an
// older build in turn with this one (AGAINST=<rev>).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export interface RevisionFiles {
  readonly dir: string;
  remove(): void;
}

/**
 * The files of `ref` (only `paths`, when given) in a scratch folder, with this
 * checkout's installed packages linked in, so that they build as they are.
 */
export function filesAt(ref: string, paths: readonly string[] = []): RevisionFiles {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillet-at-'));
  const remove = () => fs.rmSync(dir, { recursive: true, force: true });
  try {
    const files = execFileSync('git', ['archive', '--format=tar', ref, ...paths], { maxBuffer: 1 << 30 });
    execFileSync('tar', ['-x', '-C', dir], { input: files });
    fs.symlinkSync(path.resolve('node_modules'), path.join(dir, 'node_modules'), 'dir');
    return { dir, remove };
  } catch (e) {
    remove();
    throw e;
  }
}
