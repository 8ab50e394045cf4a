// The front end's folders form layers: no folder imports one that imports it
// back, directly or around a longer loop. Test files, test support (`test`
// and `testing` folders, `*fixture*` folders) and benchmarks are left out.
// Start-up's own modules at the top of web/ count as one node each.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const web = path.dirname(fileURLToPath(import.meta.url));

/** An import of one folder from another, with the file and specifier that make it. */
interface Edge {
  from: string;
  to: string;
  file: string;
  specifier: string;
}

const ImportPattern =
  /(?:import|export)\s[^"']*?from\s*["'](\.[^"']+)["']|import\(\s*["'](\.[^"']+)["']\s*\)|import\s*["'](\.[^"']+)["']/g;

/** The relative specifiers a module imports or re-exports: static, dynamic or for its effect alone. */
function relativeImports(source: string): string[] {
  return [...source.matchAll(ImportPattern)].map((m) => m[1] ?? m[2] ?? m[3]);
}

/** The folder of a path inside web/; a module at the top is its own node, without extension. */
function nodeOf(relative: string): string {
  const [first, ...rest] = relative.split('/');
  return rest.length > 0 ? first : first.replace(/\.(tsx?|jsx?)$/, '');
}

/** The folder imports among `files` (paths relative to web/, with `/` separators). */
function folderEdges(files: ReadonlyMap<string, string>): Edge[] {
  const edges: Edge[] = [];
  for (const [file, source] of files) {
    for (const specifier of relativeImports(source)) {
      const target = path.posix.join(path.posix.dirname(file), specifier);
      if (target.startsWith('..')) continue;
      const from = nodeOf(file);
      const to = nodeOf(target);
      if (from !== to) edges.push({ from, to, file, specifier });
    }
  }
  return edges;
}

/**
 * The import loops: each group of folders that reach one another (a strongly
 * connected component of two or more), named with its members and the
 * shortest loop through its first one, every step with the file that makes it.
 */
function importCycles(edges: readonly Edge[]): string[] {
  const next = new Map<string, Map<string, Edge>>();
  for (const edge of edges) {
    if (!next.has(edge.from)) next.set(edge.from, new Map());
    if (!next.get(edge.from)!.has(edge.to)) next.get(edge.from)!.set(edge.to, edge);
  }
  const targets = (node: string) => [...(next.get(node)?.keys() ?? [])].sort();

  // Tarjan's algorithm, recursive: the graph has a dozen nodes.
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const groups: string[][] = [];
  const visit = (node: string) => {
    index.set(node, index.size);
    low.set(node, index.get(node)!);
    stack.push(node);
    for (const to of targets(node)) {
      if (!index.has(to)) {
        visit(to);
        low.set(node, Math.min(low.get(node)!, low.get(to)!));
      } else if (stack.includes(to)) {
        low.set(node, Math.min(low.get(node)!, index.get(to)!));
      }
    }
    if (low.get(node) !== index.get(node)) return;
    const group: string[] = [];
    let member: string;
    do {
      member = stack.pop()!;
      group.push(member);
    } while (member !== node);
    if (group.length > 1) groups.push(group.sort());
  };
  const nodes = [...new Set(edges.flatMap((e) => [e.from, e.to]))].sort();
  for (const node of nodes) if (!index.has(node)) visit(node);

  return groups
    .sort((a, b) => a[0].localeCompare(b[0]))
    .map((group) => {
      // The shortest way from the group's first folder back to it.
      const start = group[0];
      const cameFrom = new Map<string, Edge>();
      const queue = [start];
      while (queue.length > 0 && !cameFrom.has(start)) {
        const node = queue.shift()!;
        for (const to of targets(node).filter((t) => group.includes(t))) {
          if (cameFrom.has(to)) continue;
          cameFrom.set(to, next.get(node)!.get(to)!);
          queue.push(to);
        }
      }
      const steps: Edge[] = [];
      let at = start;
      do {
        const edge = cameFrom.get(at)!;
        steps.unshift(edge);
        at = edge.from;
      } while (at !== start);
      const loop = [start, ...steps.map((e) => `${e.to} (${e.file} imports ${e.specifier})`)].join(' -> ');
      return `${group.join(', ')}: ${loop}`;
    });
}

/** The modules of web/ that ship, by path relative to web/. */
function shippedModules(): Map<string, string> {
  const files = new Map<string, string>();
  const walk = (dir: string) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) {
        if (!/^(node_modules|testing|test)$/.test(entry.name) && !/fixture/.test(entry.name)) walk(full);
      } else if (/\.tsx?$/.test(entry.name) && !/\.(test|bench)\.tsx?$/.test(entry.name)) {
        files.set(path.relative(web, full).split(path.sep).join('/'), fs.readFileSync(full, 'utf8'));
      }
    }
  };
  walk(web);
  return files;
}

describe('the import reader', () => {
  it.each([
    ["import { a } from '../store';", ['../store']],
    ['import type { B } from "./slots";', ['./slots']],
    ["export { c, type D } from '../frame/Avatar';", ['../frame/Avatar']],
    ["export * from './view';", ['./view']],
    ["import {\n  e,\n  f,\n} from '../account';", ['../account']],
    ["const g = lazyScreen(() => import('../tasks/TaskDetail'), pick);", ['../tasks/TaskDetail']],
    ["import './styles.css';\nimport '../backend/client';", ['./styles.css', '../backend/client']],
    ["import React from 'react';\nimport('lucide-react');\nimport 'react-day-picker/style.css';", []],
  ])('reads %j', (source, expected) => {
    expect(relativeImports(source)).toEqual(expected);
  });
});

describe('the loop finder', () => {
  const files = (entries: Record<string, string>) => new Map(Object.entries(entries));

  it.each([
    ['layers', { 'tasks/a.ts': "import { b } from '../frame/b';", 'frame/b.ts': "import '../store/c';" }, []],
    [
      'two folders',
      { 'frame/a.ts': "import { b } from '../tasks/b';", 'tasks/b.ts': "import { a } from '../frame/a';" },
      ['frame, tasks: frame -> tasks (frame/a.ts imports ../tasks/b) -> frame (tasks/b.ts imports ../frame/a)'],
    ],
    [
      'three folders',
      {
        'a/x.ts': "export { y } from '../b/y';",
        'b/y.ts': "const z = () => import('../c/z');",
        'c/z.ts': "import type { X } from '../a/x';",
      },
      ['a, b, c: a -> b (a/x.ts imports ../b/y) -> c (b/y.ts imports ../c/z) -> a (c/z.ts imports ../a/x)'],
    ],
    [
      'a module at the top, imported without its extension',
      { 'compose.ts': "import { f } from './frame/f';", 'frame/f.ts': "import { c } from '../compose';" },
      ['compose, frame: compose -> frame (compose.ts imports ./frame/f) -> compose (frame/f.ts imports ../compose)'],
    ],
    [
      'two separate loops',
      {
        'a/1.ts': "import { x } from '../b/1';",
        'b/1.ts': "import '../a/1';",
        'c/1.ts': "import { z } from '../d/1';",
        'd/1.ts': "import { w } from '../c/1';",
      },
      [
        'a, b: a -> b (a/1.ts imports ../b/1) -> a (b/1.ts imports ../a/1)',
        'c, d: c -> d (c/1.ts imports ../d/1) -> c (d/1.ts imports ../c/1)',
      ],
    ],
    [
      'imports within a folder',
      { 'frame/a.ts': "import { b } from './b';", 'frame/b.ts': "import { a } from './a';" },
      [],
    ],
  ])('%s', (_, entries, expected) => {
    expect(importCycles(folderEdges(files(entries)))).toEqual(expected);
  });
});

describe('the front-end folders', () => {
  const edges = folderEdges(shippedModules());

  it('import one another without a loop', () => {
    expect(importCycles(edges)).toEqual([]);
  });

  it('leave the screens out of the app frame, which start-up hands them to', () => {
    const screens = ['account', 'admin', 'backup', 'reminders', 'sharing', 'tasks', 'updates'];
    const fromFrame = edges.filter((e) => e.from === 'frame' && screens.includes(e.to));
    expect(fromFrame.map((e) => `${e.file} imports ${e.specifier}`)).toEqual([]);
    // The walk saw the frame at all.
    expect(edges.some((e) => e.from === 'frame')).toBe(true);
  });
});
