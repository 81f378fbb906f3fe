// The Archive tab in the real window: a folder and a file added through the file dialogs, another
// folder picked as the destination, the verified copy and its report, then the originals freed from
// panel 4 through the cleanup road, which refuses the original edited after its copy.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { appendFileSync, existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { artifacts, makeHome, startApp, connect, stopApp, waitFor, screenshotRoot, sleep } from './harness.mjs';

let app;
let page;
let home;

before(async () => {
  home = makeHome({
    'Documents/rapports/2019.txt': 'Rapport 2019\n'.repeat(2000),
    'Documents/rapports/2020.txt': 'Rapport 2020\n'.repeat(3000),
    'Documents/photo.jpg': 'JPEG'.repeat(5000),
    'Sauvegarde/.keep': '',
  });
  app = await startApp({ home });
  page = await connect(app);
  await page.getByRole('button', { name: 'Analyse', exact: true }).waitFor({ timeout: 20000 });
});

after(async () => stopApp(app));

function dialogWindow(title) {
  // The window's name may be matched in its Latin-1 form: any letter outside ASCII matches any byte.
  const pattern = `^${title.replace(/[^\x20-\x7e]/g, '.+')}$`;
  try {
    return execFileSync('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(app.pid), '--name', pattern],
      { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).split('\n').filter(Boolean)[0];
  } catch {
    return undefined;
  }
}

// Answers the application's file dialog: the path typed into its name field, then its button
// through its mnemonic (alt+c "Choose" for folders, alt+o "Open" for files). A Return sent to
// the dialog would reach the next dialog too and answer it at once.
async function answerDialog(title, path, accelerator) {
  const id = await waitFor(`the dialog "${title}"`, () => dialogWindow(title), 15000);
  await sleep(1000);  // until the dialog has taken the keyboard
  execFileSync('xdotool', ['type', '--window', id, '--delay', '5', path]);
  await sleep(500);
  execFileSync('xdotool', ['key', '--window', id, accelerator]);
  await waitFor(`the dialog "${title}" to close`, () => dialogWindow(title) === undefined, 15000).catch((e) => {
    screenshotRoot(join(artifacts, 'archive-dialog.png'));
    throw e;
  });
}

test('copy to a picked folder, verify, then free the verified originals but not the edited one', async () => {
  const folder = join(home, 'Documents/rapports');
  const photo = join(home, 'Documents/photo.jpg');
  const dest = join(home, 'Sauvegarde');

  await page.locator('nav').getByRole('button', { name: 'Libérer de l’espace', exact: true }).click();
  await page.getByRole('tab', { name: 'Archiver', exact: true }).click();
  await page.getByRole('heading', { name: 'Archiver avant de libérer' }).waitFor();
  await page.getByText('Ajoutez des fichiers ou des dossiers.').waitFor();

  await page.getByRole('button', { name: 'Dossiers…' }).click();
  await answerDialog('Dossiers à archiver', folder, 'alt+c');
  await page.locator('.file-row', { hasText: 'rapports' }).waitFor();
  await page.getByRole('button', { name: 'Fichiers…' }).click();
  await answerDialog('Fichiers à archiver', photo, 'alt+o');
  await page.locator('.file-row', { hasText: 'photo.jpg' }).waitFor();
  await page.getByText(/^2 élément\(s\) · /).waitFor();

  await page.getByRole('button', { name: 'Autre dossier…' }).click();
  await answerDialog('Dossier de destination', dest, 'alt+c');
  const card = page.locator('.archive-dest.selected', { hasText: 'Sauvegarde' });
  await card.getByText('Dossier choisi').waitFor();

  await page.getByRole('button', { name: /^Archiver .* vers Sauvegarde$/ }).click();
  const figures = page.locator('.stat-grid');
  await figures.getByText('2 / 2').waitFor({ timeout: 30000 });
  assert.match(await figures.innerText(), /échecs\s+0/i);
  const rows = page.locator('.archive-result:not(.refused)');
  assert.equal(await rows.count(), 2);
  await page.locator('.archive-result', { hasText: 'rapports' }).getByText('2 fichier(s) vérifié(s)').waitFor();
  const copied = join(dest, 'Zembrol Archive/Documents/rapports/2019.txt');
  assert.equal(readFileSync(copied, 'utf8'), readFileSync(join(folder, '2019.txt'), 'utf8'));
  assert.equal(readFileSync(join(dest, 'Zembrol Archive/Documents/photo.jpg'), 'utf8'), 'JPEG'.repeat(5000));

  // Edited after its copy: the cleanup's re-check must refuse this original.
  appendFileSync(photo, 'retouche');
  const panel = page.locator('section', { has: page.getByRole('heading', { name: '4. Libérer l’espace' }) });
  await panel.getByText(/^2 original\(aux\) archivé\(s\) et vérifié\(s\)/).waitFor();
  await panel.getByRole('button', { name: 'Simuler le nettoyage (2)' }).click();
  const dryRun = panel.locator('.dry-run');
  await dryRun.getByRole('heading', { name: 'Simulation' }).waitFor();
  assert.equal(await dryRun.locator('.sim-row.refused', { hasText: 'photo.jpg' }).count(), 1);
  assert.equal(await dryRun.locator('.sim-row:not(.refused)', { hasText: 'rapports' }).count(), 1);

  await dryRun.getByRole('button', { name: 'Placer dans la Corbeille' }).click();
  await page.getByRole('dialog', { name: 'Placer dans la Corbeille ?' })
    .getByRole('button', { name: 'Placer 1 élément(s) dans la Corbeille' }).click();
  await panel.locator('.cleanup-report').getByText('1 traité(s), 0 ignoré(s), 0 échec(s)').waitFor({ timeout: 20000 });
  assert.equal(existsSync(folder), false);
  assert.deepEqual(readdirSync(join(home, '.local/share/Trash/files')), ['rapports']);
  assert.ok(existsSync(photo));
  assert.ok(existsSync(copied));

  // A new archive starts from an empty list; the destination stays chosen.
  await panel.getByRole('button', { name: 'Commencer un nouvel archivage' }).click();
  await page.getByText('Ajoutez des fichiers ou des dossiers.').waitFor();
  await page.locator('.archive-dest.selected', { hasText: 'Sauvegarde' }).waitFor();
  await page.getByText('Choisissez une destination.').waitFor({ state: 'detached' });
});
