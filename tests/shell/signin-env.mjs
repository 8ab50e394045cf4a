// What the real-shell sign-in checks and their benchmark share: the backend
// service and the web edition at the addresses compiled into the app (run
// inside scripts/netns-test.sh), and a scratch home whose default browser is
// tests/shell/fake-browser.mjs.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { scratchHome, binary } from './harness.mjs';

// The backend starter and the addresses are the browser tests' own, in TypeScript
// (the harness loads them).
const { TestSettings, startLocalBackend, testGateway } = await import('../../backend/tests/local-backend.ts');
const { LocalBackendUrl, LocalWebEditionUrl } = await import('../../web/backend/local.ts');

const root = resolve(import.meta.dirname, '../..');
export const Backend = LocalBackendUrl;
export const WebEdition = LocalWebEditionUrl;

/** Starts the service with the built dist/ as the web edition; resolves to its stop function. */
export async function startService() {
  const service = await startLocalBackend({
    gateway: testGateway(),
    settings: { ...TestSettings, QUILLET_EMAIL_CONFIRMATION: 'off' },
    fast: true,
    prefix: 'qs-',
    // Only this private network namespace has them: nothing else listens there.
    port: Number(new URL(Backend).port),
    web: { dist: join(root, 'dist'), port: Number(new URL(WebEdition).port) },
  });
  // A published release: this Linux shell has no entry in it, so it stays current.
  writeFileSync(
    join(service.dataDir, 'downloads', 'latest.json'),
    JSON.stringify({ version: '0.5.0', windows: { url: `${WebEdition}/downloads/Quillet-0.5.0.exe` } }),
  );
  return service.stop;
}

// A scratch home whose default browser is the fake one and whose quillet:
// links go to the app through its desktop entry.
// The fake browser appends while the test polls: the file can exist before its
// first line is written, and the last line can be half there. Only lines that
// have their newline are read.
export function readLines(file) {
  if (!existsSync(file)) return [];
  const text = readFileSync(file, 'utf8');
  return text
    .slice(0, text.lastIndexOf('\n') + 1)
    .split('\n')
    .filter((l) => l !== '')
    .map((l) => JSON.parse(l));
}

export function homeWithBrowser(email) {
  const { home, env } = scratchHome();
  const apps = join(home, '.local/share/applications');
  mkdirSync(apps, { recursive: true });
  mkdirSync(join(home, '.config'), { recursive: true });
  writeFileSync(
    join(apps, 'fake-browser.desktop'),
    [
      '[Desktop Entry]',
      'Type=Application',
      'Name=Fake browser',
      `Exec=${process.execPath} ${join(import.meta.dirname, 'fake-browser.mjs')} %u`,
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;',
      '',
    ].join('\n'),
  );
  const xdg = { ...env, XDG_DATA_HOME: join(home, '.local/share'), XDG_CONFIG_HOME: join(home, '.config') };
  execFileSync(join(root, 'packaging/linux/install-desktop-entry.sh'), [binary], { env: xdg, stdio: 'ignore' });
  execFileSync('xdg-mime', ['default', 'fake-browser.desktop', 'x-scheme-handler/http', 'x-scheme-handler/https'], {
    env: xdg,
  });
  const log = join(home, 'browser.log');
  return {
    env: { ...env, FAKE_BROWSER_LOG: log, FAKE_BROWSER_EMAIL: email, QUILLET_BINARY: binary },
    browserLog: () => readLines(log),
  };
}

export const topBarText = (page) => page.run(`return document.querySelector('.topbar')?.textContent ?? ''`);
export const clickButton = (page, text) =>
  page.run(
    `const b = [...document.querySelectorAll('button')].find((b) => b.textContent.includes(arguments[0]));
     if (!b) return false; b.click(); return true;`,
    text,
  );
export const screenText = (page) => page.run(`return document.querySelector('.auth-screen')?.textContent ?? ''`);
