// Framework calls that open dialogs: the page keeps working while one is open, and closing it
// answers the call.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { startApp, connect, stopApp, mappedWindows, call, waitFor } from './harness.mjs';

let app;
let page;

before(async () => {
  app = await startApp();
  page = await connect(app);
  await waitFor('the window to map', () => mappedWindows(app).length === 1, 15000);
});

after(async () => stopApp(app));

function dialogWindow(title) {
  try {
    return execFileSync('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(app.pid), '--name', `^${title}$`],
      { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).split('\n').filter(Boolean)[0];
  } catch {
    return undefined;
  }
}

for (const [name, args, title] of [
  ['framework:dialog_open', { directory: true, multiple: false, title: 'Choisir un dossier' }, 'Choisir un dossier'],
  ['framework:dialog_save', { defaultPath: 'rapport.md', filters: [{ name: 'Markdown', extensions: ['md'] }], title: 'Enregistrer' }, 'Enregistrer'],
]) {
  test(`${name}: the page stays live while the dialog is open; cancelling answers null`, async () => {
    await page.evaluate(([n, a]) => {
      window.__dialog = 'pending';
      window.__ZEMBROL__.invoke(n, a).then((v) => { window.__dialog = v; }, (e) => { window.__dialog = `error: ${e}`; });
    }, [name, args]);
    const id = await waitFor('the dialog', () => dialogWindow(title), 10000);
    assert.deepEqual(await call(page, 'get_language'), { ok: { choice: '', resolved: 'fr' } });
    assert.equal(await page.evaluate(() => window.__dialog), 'pending');
    // The dialog may not have taken the keyboard yet when it maps: press Escape until it answers.
    await waitFor('the dialog to answer Escape', async () => {
      try { execFileSync('xdotool', ['key', '--window', id, 'Escape']); } catch { /* the window went away */ }
      await new Promise((r) => setTimeout(r, 300));
      return (await page.evaluate(() => window.__dialog)) !== 'pending';
    }, 15000);
    assert.equal(await page.evaluate(() => window.__dialog), null);
    await waitFor('the dialog to close', () => dialogWindow(title) === undefined, 5000);
  });
}
