// What the real-shell sign-in checks and their benchmark share: the backend
// service and the web edition at the addresses compiled into the app (run
// inside scripts/netns-test.sh), and a scratch home whose default browser is
// tests/shell/fake-browser.mjs.
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { scratchHome, until, binary } from './harness.mjs';

const root = resolve(import.meta.dirname, '../..');
export const Backend = 'http://127.0.0.1:54321';
export const WebEdition = 'http://127.0.0.1:1420';

/** Starts the service with the built dist/ as the web edition; resolves to its stop function. */
export async function startService() {
  const data = mkdtempSync(join(tmpdir(), 'qs-'));
  // A published release: this Linux shell has no entry in it, so it stays current.
  const downloads = join(data, 'downloads');
  mkdirSync(downloads, { recursive: true });
  writeFileSync(
    join(downloads, 'latest.json'),
    JSON.stringify({ version: '0.5.0', windows: { url: `${WebEdition}/downloads/Quillet-0.5.0.exe` } }),
  );
  const service = spawn(
    join(root, 'backend/serve.sh'),
    ['--data', data, '--port', '54321', '--fast', '--web', join(root, 'dist'), '--web-port', '1420'],
    {
      env: {
        ...process.env,
        QUILLET_STAND_IN_PROVIDERS: 'on',
        QUILLET_EMAIL_CONFIRMATION: 'off',
        QUILLET_DEV_MAILBOX: 'on',
        QUILLET_BCRYPT_COST: '4',
      },
      stdio: ['ignore', 'ignore', 'inherit'],
    },
  );
  await until(
    'the backend service',
    async () => {
      try {
        return (await fetch(`${Backend}/health`)).ok && (await fetch(`${WebEdition}/`)).ok;
      } catch {
        return false;
      }
    },
    120000,
  );
  return async () => {
    if (service.exitCode !== null) return;
    const gone = new Promise((r) => service.on('exit', r));
    service.kill('SIGTERM');
    await gone;
  };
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
