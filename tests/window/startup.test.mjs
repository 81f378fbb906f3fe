// Start-up choices seen from outside: --background with the watch, the former product's data,
// the ready fallback and the exit.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, dataDir, startApp, connect, stopApp, mappedWindows, call, sleep, waitFor } from './harness.mjs';

const watchOn = JSON.stringify({ watch: { enabled: true, thresholdMib: 1024, intervalHours: 6, autoClean: false } });
const former = '.local/share/com.tessolo.desktop';

test('with the watch on and --background the window stays hidden, even after app_ready', async () => {
  const home = makeHome({
    [`${former}/history.jsonl`]: '',
    [`${former}/index.bin`]: 'x',
    [`${former}/disk-history.jsonl`]: '',
    [`${former}/settings.json`]: watchOn,
    [`${former}/ai-cache.json`]: '{}',
    [`${former}/.env`]: 'ANTHROPIC_API_KEY=from-former\n',
  });
  const app = await startApp({ home, args: ['--background'] });
  try {
    const page = await connect(app);
    await waitFor('the page', () => page.evaluate(() => typeof window.__ZEMBROL__ === 'object'));
    assert.deepEqual(await call(page, 'app_ready'), { ok: null });
    await sleep(4000); // past the 3 s fallback
    assert.deepEqual(mappedWindows(app), []);
    assert.match(app.stderr, /Données de Tessolo reprises : 6 fichier\(s\)\.\n/);
    // No tray host on this bus: start-up goes on and says why.
    assert.match(app.stderr, /Icône de veille indisponible : aucune zone de notification sur ce bureau/);
    assert.equal(JSON.parse(readFileSync(join(dataDir(home), 'settings.json'), 'utf8')).watch.enabled, true);
  } finally {
    await stopApp(app);
  }
});

test('--background with the watch off shows the window as usual; nothing taken over without a former folder', async () => {
  const app = await startApp({ args: ['--background'] });
  try {
    await connect(app);
    await waitFor('the window to map', () => mappedWindows(app).length === 1, 15000);
    assert.doesNotMatch(app.stderr, /Tessolo/);
  } finally {
    await stopApp(app);
  }
});

test('SIGTERM ends the application through its exit path', async () => {
  const app = await startApp();
  try {
    await connect(app);
    await waitFor('the window to map', () => mappedWindows(app).length === 1, 15000);
    process.kill(app.pid, 'SIGTERM');
    const { code, signal } = await Promise.race([app.exited, sleep(10000).then(() => ({ code: 'timeout' }))]);
    assert.deepEqual({ code, signal }, { code: 0, signal: null });
    // The instance lock went with the process: a new start in the same home becomes the instance.
    const next = await startApp({ home: app.home });
    await connect(next);
    await waitFor('the new window', () => mappedWindows(next).length === 1, 15000);
    await stopApp(next, { keepHome: true });
  } finally {
    await stopApp(app);
  }
  assert.equal(existsSync(app.home), false);
});
