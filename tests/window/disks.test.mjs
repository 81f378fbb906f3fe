// The Disks screen in the real window: the startup disk and the places the system manages, the disk tool started
// from its button (a stand-in gnome-disks first on PATH), and the measurement cancelled when the screen is left.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, closeSync, existsSync, mkdirSync, openSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, startApp, connect, stopApp, waitFor } from './harness.mjs';

let app;
let page;
let bin;

before(async () => {
  const home = makeHome();
  bin = join(home, 'bin');
  mkdirSync(bin);
  writeFileSync(join(bin, 'gnome-disks'), '#!/bin/sh\necho "$#" > "$(dirname "$0")/started"\n');
  chmodSync(join(bin, 'gnome-disks'), 0o755);
  // The HOME lies in the temporary folder, which the measurement walks: many names keep it busy a while.
  const bulk = join(home, 'bulk');
  mkdirSync(bulk);
  for (let i = 0; i < 100000; i++) closeSync(openSync(join(bulk, `f${i}`), 'w'));
  app = await startApp({ home, env: { PATH: `${bin}:${process.env.PATH}` } });
  page = await connect(app);
  await page.locator('nav button[data-section="disks"]').waitFor({ timeout: 20000 });
});

after(async () => stopApp(app));

const section = (id) => page.locator(`nav button[data-section="${id}"]`).click();

test('the startup disk, the system places and the disk tool', async () => {
  await section('disks');
  const startup = page.locator('.volume-row[data-kind="system"]');
  await startup.waitFor({ timeout: 30000 });
  assert.match(await startup.innerText(), /Disque local \(\/\)/);
  assert.match(await startup.innerText(), /· Démarrage/);
  assert.match(await startup.innerText(), /utilisés sur/);

  // /var/log holds something on every machine this runs on; the list is largest first.
  await page.locator('.system-row').first().waitFor({ timeout: 120000 });
  const keys = await page.locator('.system-row').evaluateAll((rows) => rows.map((r) => r.dataset.key));
  assert.ok(keys.length > 0 && keys.every((k) => ['pagefile', 'windows-old', 'updates', 'temp', 'error-reports', 'logs'].includes(k)), keys.join());
  assert.equal(await page.locator('.system-panel .progress').count(), 0);

  await page.getByRole('button', { name: 'Ouvrir Disques' }).click();
  await waitFor('the disk tool', () => existsSync(join(bin, 'started')), 10000);
  assert.equal(readFileSync(join(bin, 'started'), 'utf8'), '0\n');
  assert.equal(await page.locator('.content .alert').count(), 0);
});

test('leaving the screen cancels the measurement running then', async () => {
  await section('disks');
  await page.locator('.system-panel').waitFor();
  // A measurement of our own, newer than the screen's: only a cancel can make it answer null.
  await page.evaluate(() => {
    window.__measure = 'pending';
    window.__ZEMBROL__.invoke('system_space', { measureId: Date.now() + 1000000 }).then(
      (r) => { window.__measure = r; }, (e) => { window.__measure = `error: ${e}`; });
  });
  await new Promise((r) => setTimeout(r, 500));
  await section('history');
  const answer = await waitFor('the measurement to answer', async () => {
    const r = await page.evaluate(() => window.__measure);
    return r === 'pending' ? null : { r };
  }, 60000);
  assert.equal(answer.r, null);
});
