// Time from a provider's return link reaching the running shell (the second
// start that hands it over) to the signed-in top bar, over several fresh
// accounts. Run through bench/deep-link/run.sh.
import { openSession, startApp, startWindowManager, until } from '../../tests/shell/harness.mjs';
import { clickButton, homeWithBrowser, startService } from '../../tests/shell/signin-env.mjs';

const runs = Number(process.argv[2] ?? 5);
const stopWm = startWindowManager();
const stopService = await startService();
const times = [];
try {
  for (let i = 0; i < runs; i++) {
    const { env, browserLog } = homeWithBrowser(`bench-${Date.now()}-${i}@example.com`);
    // The browser leaves the return link to us, so that its arrival is timed here.
    const page = await openSession({ ...env, FAKE_BROWSER_HAND_OVER: 'no' });
    try {
      await until('the sign-in button', () => clickButton(page, 'Sign in'));
      await until('the provider buttons', () => clickButton(page, 'Continue with Google'));
      const link = await until('the return link', () => browserLog().find((e) => e.returned)?.returned);
      const start = performance.now();
      const second = startApp(env, [link]);
      await until(
        'the signed-in top bar',
        () => page.run(`return !!document.querySelector('.topbar .avatar-btn')`),
        60000,
      );
      times.push(performance.now() - start);
      await second.exited;
    } finally {
      await page.close();
    }
  }
} finally {
  await stopService();
  stopWm();
}
times.sort((a, b) => a - b);
const ms = (t) => `${t.toFixed(0)} ms`;
console.log(
  `load average: ${(await import('node:os'))
    .loadavg()
    .map((l) => l.toFixed(2))
    .join(' ')}`,
);
console.log(
  `deep link to signed-in top bar, ${runs} runs: median ${ms(times[Math.floor(runs / 2)])}, min ${ms(times[0])}, max ${ms(times[runs - 1])}`,
);
