// The cleanup road in the real window, on files the case makes: tick a file in the Explorer, dry run it from the
// selection drawer, move it to the freedesktop Trash of the temporary HOME, find it in the History, put it back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, startApp, connect, stopApp, waitFor } from './harness.mjs';

const content = 'Rapport annuel\n'.repeat(4000);
let app;
let page;
let home;
let file;
let trash;

before(async () => {
  home = makeHome({
    'Documents/archives/rapport-2019.txt': content,
    'Documents/archives/garder.txt': 'à garder\n',
  });
  file = join(home, 'Documents/archives/rapport-2019.txt');
  trash = join(home, '.local/share/Trash');
  app = await startApp({ home });
  page = await connect(app);
  await page.getByRole('button', { name: 'Analyse', exact: true }).waitFor({ timeout: 20000 });
});

after(async () => stopApp(app));

const nav = (name) => page.locator('nav').getByRole('button', { name, exact: true }).click();
const tab = (name) => page.getByRole('tab', { name, exact: true }).click();

test('a file ticked in the Explorer is dry run, moved to the Trash, listed in the History and restored', async () => {
  // Measure the folder first, so the Explorer lists it with sizes and fingerprints from the scan.
  await nav('Analyse');
  await page.locator('.location-tile[data-key="documents"]').click();
  await page.getByRole('heading', { name: 'Dossiers les plus lourds' }).waitFor();
  await page.locator('.bar-row', { hasText: 'archives' }).click();
  await page.getByRole('heading', { name: 'Explorateur', exact: true }).waitFor();
  await page.getByRole('row').filter({ hasText: 'rapport-2019.txt' }).waitFor();

  await page.getByRole('checkbox', { name: 'Sélectionner rapport-2019.txt' }).check();
  const basket = page.getByRole('button', { name: /^Sélection · 1/ });
  await basket.click();
  const drawer = page.getByRole('dialog', { name: 'Sélection' });
  await drawer.getByRole('heading', { name: 'Sélection · 1 élément(s)' }).waitFor();

  // The dry run changes nothing and allows the one item.
  await drawer.getByRole('button', { name: 'Simuler le nettoyage (1)' }).click();
  const dryRun = drawer.locator('.dry-run');
  await dryRun.getByRole('heading', { name: 'Simulation' }).waitFor();
  await dryRun.getByText('Aucune modification n’a été faite.').waitFor();
  assert.equal(await dryRun.locator('.sim-row:not(.refused)').count(), 1);
  assert.match(await dryRun.locator('.sim-row').innerText(), /rapport-2019\.txt/);
  assert.equal(readFileSync(file, 'utf8'), content);

  await dryRun.getByRole('button', { name: 'Placer dans la Corbeille' }).click();
  const confirm = page.getByRole('dialog', { name: 'Placer dans la Corbeille ?' });
  await confirm.getByRole('button', { name: 'Placer 1 élément(s) dans la Corbeille' }).click();
  const report = drawer.locator('.cleanup-report');
  await report.getByText('1 traité(s), 0 ignoré(s), 0 échec(s)').waitFor({ timeout: 20000 });

  // In the real Trash of this HOME, as the freedesktop.org layout has it; gone from its folder.
  assert.equal(existsSync(file), false);
  assert.deepEqual(readdirSync(join(trash, 'files')), ['rapport-2019.txt']);
  assert.equal(readFileSync(join(trash, 'files/rapport-2019.txt'), 'utf8'), content);
  const info = readFileSync(join(trash, 'info/rapport-2019.txt.trashinfo'), 'utf8');
  assert.match(info, /^\[Trash Info\]\nPath=.*rapport-2019\.txt\nDeletionDate=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\n$/);
  assert.ok(existsSync(join(home, 'Documents/archives/garder.txt')));
  // The done item left the basket.
  await page.getByRole('button', { name: /^Sélection · 0/ }).waitFor();
  await drawer.getByRole('button', { name: 'Fermer', exact: true }).click();

  // The journal lists the cleanup; unfolded, it names the file as moved.
  await nav('Historique');
  await tab('Journal');
  const entry = page.locator('.log-entry[data-kind="trash"]');
  await entry.getByText('1 traité(s)').waitFor();
  await entry.getByRole('button', { expanded: false }).click();
  const line = entry.locator('.log-items li', { hasText: 'rapport-2019.txt' });
  await line.getByText('Traité', { exact: true }).waitFor();

  // Restore puts it back where it was and empties the Trash entry.
  await tab('Restaurer');
  const row = page.locator(`.restore-row[data-path="${file}"]`);
  await row.getByRole('button', { name: 'Restaurer', exact: true }).click();
  await page.locator('.restore-success', { hasText: 'rapport-2019.txt' }).waitFor();
  await waitFor('the file back in place', () => existsSync(file), 10000);
  assert.equal(readFileSync(file, 'utf8'), content);
  assert.deepEqual(readdirSync(join(trash, 'files')), []);
  assert.deepEqual(readdirSync(join(trash, 'info')), []);
  // Once restored, it can no longer be restored a second time.
  await waitFor('the row to leave the restorable list', async () =>
    (await row.count()) === 0 || (await row.getByRole('button', { name: 'Restaurer', exact: true }).isDisabled()), 10000);
  // The journal now holds the restore too.
  await tab('Journal');
  await page.locator('.log-entry[data-kind="restore"]').getByText('1 traité(s)').waitFor();
});

test('from the right-click menu to the Trash; restoring onto a file that took its place is refused', async () => {
  await nav('Analyse');
  await tab('Explorateur');
  await page.getByRole('row').filter({ hasText: 'rapport-2019.txt' }).click({ button: 'right' });
  await page.getByRole('menu').getByRole('menuitem', { name: /^Placer dans la Corbeille/ }).click();
  const dialog = page.getByRole('dialog', { name: 'Supprimer « rapport-2019.txt » ?' });
  await dialog.getByText(/^1 élément\(s\) autorisé\(s\)/).waitFor();
  await dialog.getByRole('button', { name: 'Placer dans la Corbeille', exact: true }).click();
  const done = page.getByRole('dialog', { name: 'Terminé' });
  await done.getByText(/^1 traité\(s\)/).waitFor({ timeout: 20000 });
  await done.getByRole('button', { name: 'Fermer' }).click();
  assert.equal(existsSync(file), false);
  assert.deepEqual(readdirSync(join(trash, 'files')), ['rapport-2019.txt']);

  // A new file of the same name now stands where the old one was: the restore must not replace it.
  writeFileSync(file, 'version 2020\n');
  await nav('Historique');
  await tab('Restaurer');
  const row = page.locator(`.restore-row[data-path="${file}"]`);
  await row.getByRole('button', { name: 'Restaurer', exact: true }).click();
  await page.getByRole('alert').getByText(
    'Un élément porte déjà ce nom à l\'emplacement d\'origine : renommez-le ou déplacez-le d\'abord.').waitFor();
  assert.equal(readFileSync(file, 'utf8'), 'version 2020\n');
  assert.equal(readFileSync(join(trash, 'files/rapport-2019.txt'), 'utf8'), content);
  await row.getByRole('button', { name: 'Restaurer', exact: true }).waitFor();
});
