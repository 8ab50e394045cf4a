// The web edition's server under idle connections and large downloads:
// CPU and memory of the server process, and whether a page fetch still
// answers. Loopback only; every phase is bounded in time.
//
//   bench/site/run.sh [--idle 20000] [--downloads 24] [--size-mib 64] [--slow-seconds 40]
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';

const { values } = parseArgs({
  options: {
    idle: { type: 'string', default: '20000' },
    downloads: { type: 'string', default: '24' },
    'size-mib': { type: 'string', default: '64' },
    'slow-seconds': { type: 'string', default: '40' },
  },
});
const idle = Number(values.idle);
const downloads = Number(values.downloads);
const sizeMib = Number(values['size-mib']);
const slowSeconds = Number(values['slow-seconds']);
const root = resolve(import.meta.dirname, '../..');
const binary = resolve(root, process.env.QUILLET_SITE ?? 'build/release/backend/site/quillet-site');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const ticksPerSecond = 100;

function cpuTicks(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(f[11]) + Number(f[12]);
}
function memory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (name) => Number(new RegExp(`${name}:\\s+(\\d+)`).exec(status)?.[1] ?? 0);
  return { rssMib: kb('VmRSS') / 1024, peakMib: kb('VmHWM') / 1024 };
}
async function cpuPercent(pid, ms) {
  const before = cpuTicks(pid);
  await sleep(ms);
  return ((cpuTicks(pid) - before) / ticksPerSecond / (ms / 1000)) * 100;
}

// One GET on a fresh connection; its time, or the error.
function get(port, path, timeoutMs = 5000) {
  return new Promise((resolveGet) => {
    const started = performance.now();
    const s = connect({ port, host: '127.0.0.1' });
    let got = '';
    const done = (result) => {
      s.destroy();
      clearTimeout(timer);
      resolveGet(result);
    };
    const timer = setTimeout(() => done({ error: 'timed out' }), timeoutMs);
    s.on('connect', () => s.write(`GET ${path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n`));
    s.on('data', (d) => (got += d));
    s.on('end', () => done({ ms: performance.now() - started, status: Number(got.split(' ')[1]) }));
    s.on('error', (e) => done({ error: e.code ?? String(e) }));
  });
}

const folder = mkdtempSync(join(tmpdir(), 'quillet-site-bench-'));
mkdirSync(join(folder, 'assets'));
writeFileSync(join(folder, 'index.html'), '<!doctype html><title>Quillet</title>');
writeFileSync(join(folder, 'version.json'), '{"version":"0"}');
writeFileSync(join(folder, 'assets/big.bin'), Buffer.alloc(sizeMib * 1024 * 1024, 7));

// The server gets the usual default descriptor limit, not the raised one
// the connecting side needs.
const nofile = process.env.SITE_NOFILE ?? '1024';
const child = spawn('prlimit', [`--nofile=${nofile}:${nofile}`, '--', binary, '--root', folder, '--port', '0'], {
  stdio: ['ignore', 'pipe', 'inherit'],
});
const port = await new Promise((res, rej) => {
  let out = '';
  child.stdout.on('data', (d) => {
    out += d;
    if (out.includes('\n')) res(Number(new URL(out.split('\n')[0]).port));
  });
  child.once('exit', (code) => rej(new Error(`the server exited (${code})`)));
});
const pid = child.pid;
const sockets = [];
try {
  console.log(`server ${binary} (pid ${pid}), at rest: ${JSON.stringify(memory(pid))}`);

  // Idle connections from many loopback addresses, as many clients would hold them.
  // Opened in batches; a connection the server does not take within 3 s
  // (its backlog full) counts as failed.
  let opened = 0,
    failed = 0;
  const openOne = (i) =>
    new Promise((res) => {
      const localAddress = `127.0.${1 + Math.floor(i / 250)}.${1 + (i % 250)}`;
      const s = connect({ port, host: '127.0.0.1', localAddress }, () => {
        clearTimeout(timer);
        opened++;
        res();
      });
      const timer = setTimeout(() => {
        failed++;
        s.destroy();
        res();
      }, 3000);
      s.on('error', () => {
        clearTimeout(timer);
        failed++;
        res();
      });
      sockets.push(s);
    });
  for (let i = 0; i < idle; i += 500) {
    await Promise.all(Array.from({ length: Math.min(500, idle - i) }, (_, k) => openOne(i + k)));
  }
  await sleep(1000);
  const idleCpu = await cpuPercent(pid, 5000);
  const probes = [];
  for (let i = 0; i < 3; i++) probes.push(await get(port, '/version.json'));
  console.log(
    `${idle} idle connections (${opened} connected, ${failed} failed): server CPU ${idleCpu.toFixed(1)} %, ` +
      `memory ${JSON.stringify(memory(pid))}, /version.json: ${JSON.stringify(probes)}`,
  );
  for (const s of sockets.splice(0)) s.destroy();
  await sleep(2000);

  // Requests for the large file whose answers nobody reads.
  for (let i = 0; i < downloads; i++) {
    const s = connect({ port, host: '127.0.0.1' }, () => {
      s.write('GET /assets/big.bin HTTP/1.1\r\nHost: x\r\n\r\n');
      s.pause();
    });
    s.on('error', () => {});
    sockets.push(s);
  }
  await sleep(3000);
  console.log(`${downloads} unread downloads of ${sizeMib} MiB: memory ${JSON.stringify(memory(pid))}`);
  for (const s of sockets.splice(0)) s.destroy();

  // One download read at 1 MiB/s: how much arrives before the server gives up, if it does.
  if (slowSeconds > 0) {
    const got = await new Promise((res) => {
      let bytes = 0;
      const s = connect({ port, host: '127.0.0.1' }, () =>
        s.write('GET /assets/big.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n'),
      );
      sockets.push(s);
      s.on('data', (d) => {
        bytes += d.length;
        s.pause();
        setTimeout(() => s.resume(), (d.length / (1024 * 1024)) * 1000);
      });
      const finish = (how) => res({ mib: bytes / (1024 * 1024), how });
      s.on('end', () => finish('ended'));
      s.on('error', (e) => finish(e.code ?? 'error'));
      setTimeout(() => finish('still going'), slowSeconds * 1000);
    });
    console.log(`a download read at 1 MiB/s for ${slowSeconds} s: ${got.mib.toFixed(1)} MiB, ${got.how}`);
  }
} finally {
  for (const s of sockets) s.destroy();
  child.kill('SIGTERM');
  rmSync(folder, { recursive: true, force: true });
}
