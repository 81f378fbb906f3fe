// The global cleanup in the real window, on caches the case makes in a temporary HOME and temporary folder: a quick
// search, its dry run and the move to the Trash; the figures drop and the History lists the cleanup.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { canMaskVarTmp, makeHome, startApp, connect, stopApp } from './harness.mjs';

const skip = canMaskVarTmp() ? false : 'cannot hide /var/tmp from the application here';
let app;
let page;
let home;
let tmp;

before(async () => {
  if (skip) return;
  home = makeHome({
    '.cache/vignettes-app/a.bin': 'x'.repeat(40000),
    '.cache/thumbnails/normal/t.png': 'y'.repeat(20000),
  });
  tmp = mkdtempSync(join(tmpdir(), 'zembrol-window-tmp-'));
  writeFileSync(join(tmp, 'vieux.tmp'), 'z'.repeat(30000));
  writeFileSync(join(tmp, 'recent.tmp'), 'r');
  const old = Date.now() / 1000 - 3 * 86400;
  utimesSync(join(tmp, 'vieux.tmp'), old, old);
  app = await startApp({ home, env: { TMPDIR: tmp }, privateVarTmp: true });
  page = await connect(app);
  await page.getByRole('button', { name: 'Analyse', exact: true }).waitFor({ timeout: 20000 });
});

after(async () => {
  if (skip) return;
  await stopApp(app);
  rmSync(tmp, { recursive: true, force: true });
});

const nav = (name) => page.locator('nav').getByRole('button', { name, exact: true }).click();
const figure = async (label) => page.locator('.screen > .figures .figure', { has: page.locator(`small:text-is("${label}")`) }).locator('strong').innerText();
const bytes = (text) => {
  const m = /^([\d\s ,]+)\s*(octets|Kio|Mio|Gio)$/.exec(text.trim());
  assert.ok(m, `a size: ${text}`);
  return Number(m[1].replace(/[\s  ]/g, '').replace(',', '.')) * { octets: 1, Kio: 1024, Mio: 1048576, Gio: 1073741824 }[m[2]];
};

test('a quick search in a HOME with caches, its dry run and the move to the Trash', { skip }, async () => {
  const made = [join(home, '.cache/vignettes-app'), join(home, '.cache/thumbnails'), join(tmp, 'vieux.tmp')];
  await nav('Nettoyage global');
  await page.getByRole('radio', { name: /Rapide/ }).check();
  await page.getByRole('button', { name: 'Rechercher les éléments nettoyables' }).click();
  const caches = page.locator('.global-category[data-category="user_caches"]:not(.pending)');
  await caches.waitFor({ timeout: 30000 });
  await page.getByRole('button', { name: 'Rechercher les éléments nettoyables' }).waitFor();

  await caches.locator('.category-fold').click();
  for (const p of made) assert.equal(await caches.locator(`.file-row[data-path="${p}"] input`).isChecked(), true, p);
  assert.equal(await caches.locator(`.file-row[data-path="${join(tmp, 'recent.tmp')}"]`).count(), 0, 'a fresh temporary file stays');
  const foundBefore = bytes(await figure('Trouvé'));
  const selectedBefore = bytes(await figure('Coché'));
  assert.ok(selectedBefore >= 90000, `the fixture's caches are selected (${selectedBefore})`);

  await page.getByRole('button', { name: /^Simuler le nettoyage \(\d+\)$/ }).click();
  const dryRun = page.locator('.dry-run');
  await dryRun.getByText('Aucune modification n’a été faite.').waitFor({ timeout: 20000 });
  for (const p of made) assert.ok(existsSync(p), `the dry run changes nothing: ${p}`);
  const allowed = Number(await dryRun.locator('.figure strong').first().innerText());
  await dryRun.getByRole('button', { name: 'Placer dans la Corbeille' }).click();
  await page.getByRole('dialog', { name: 'Placer dans la Corbeille ?' }).getByRole('button', { name: /^Placer \d+ élément\(s\) dans la Corbeille$/ }).click();
  await page.locator('.cleanup-report').getByText(`${allowed} traité(s)`, { exact: false }).waitFor({ timeout: 30000 });

  for (const p of made) assert.equal(existsSync(p), false, `moved away: ${p}`);
  assert.ok(existsSync(join(home, '.local/share/Trash/files/vieux.tmp')), 'the temporary file is in the Trash');
  assert.ok(existsSync(join(tmp, 'recent.tmp')));
  assert.ok(bytes(await figure('Trouvé')) <= foundBefore - 90000, 'the found figure drops');
  assert.ok(bytes(await figure('Coché')) <= selectedBefore - 90000, 'the selected figure drops');
  assert.equal(await caches.locator(`.file-row[data-path="${made[0]}"]`).count(), 0, 'cleaned candidates leave their category');

  await nav('Historique');
  await page.getByRole('tab', { name: 'Journal', exact: true }).click();
  const entry = page.locator('.log-entry[data-kind="trash"]');
  await entry.getByText(`${allowed} traité(s)`).waitFor();
  await entry.getByRole('button', { expanded: false }).click();
  await entry.locator('.log-items li', { hasText: 'vignettes-app' }).waitFor();
});
