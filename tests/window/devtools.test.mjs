// The Developer tools section in the real window, on a fixture home: a Git project's rebuildable folder moved to the
// Trash through the dry run (and the list refreshed), the editors' recommended items preselected with "Supprimer…"
// opening the cleanup dialog, a stand-in pnpm that cleans its store after the confirmation, and the tabs that show
// the storage overview's known folders, rebuildable folders, Docker images (from a stand-in docker) and Cursor data.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { canMaskVarTmp, makeHome, startApp, connect, stopApp, waitFor } from './harness.mjs';

let app;
let page;
let home;
let dockerShown = true;
const usedImage = `sha256:${'a'.repeat(64)}`;
const looseImage = `sha256:${'b'.repeat(64)}`;
const cursorDb = 'state.vscdb.corrupted.1700000000';

before(async () => {
  home = makeHome({
    '.gitconfig': '[user]\n\tname = Test\n\temail = test@example.com\n[init]\n\tdefaultBranch = main\n',
    'code/web/.gitignore': 'node_modules/\n',
    'code/web/index.js': 'console.log(1);\n',
    '.cache/JetBrains/Gone2023.1/index/data': 'c'.repeat(5000),
    '.config/JetBrains/Gone2023.1/options/editor.xml': '<application/>',
    'pnpm-store/v3/files/00/blob': 'p'.repeat(20000),
    'code/site/package.json': '{}',
    'code/site/node_modules/dep/index.js': 'd'.repeat(40000),
    [`.config/Cursor/User/globalStorage/${cursorDb}`]: 'c'.repeat(9000),
    '.config/Cursor/User/settings.json': '{}',
  });
  const web = join(home, 'code/web');
  const git = (...args) => execFileSync('git', ['-C', web, ...args], {
    env: { ...process.env, HOME: home, GIT_COMMITTER_DATE: '2020-01-01T00:00:00Z', GIT_AUTHOR_DATE: '2020-01-01T00:00:00Z' },
  });
  git('init', '-q');
  git('add', '-A');
  git('commit', '-q', '-m', 'first');
  mkdirSync(join(web, 'node_modules/left-pad'), { recursive: true });
  writeFileSync(join(web, 'node_modules/left-pad/index.js'), 'x'.repeat(30000));

  // A pnpm standing in for the real one: its store path, and a prune that empties the store.
  const bin = join(home, 'standins');
  mkdirSync(bin, { recursive: true });
  writeFileSync(join(bin, 'pnpm'), [
    '#!/bin/sh',
    `case "$*" in`,
    `  "store path") echo '${join(home, 'pnpm-store')}' ;;`,
    `  "store prune") /bin/rm -rf '${join(home, 'pnpm-store/v3')}'; echo 'Removed all cached metadata files' ;;`,
    '  *) exit 1 ;;',
    'esac',
    '',
  ].join('\n'));
  chmodSync(join(bin, 'pnpm'), 0o755);
  // A docker standing in for the real one: one container, which uses one of two images.
  writeFileSync(join(bin, 'docker'), [
    '#!/bin/sh',
    'case "$1" in',
    '  ps) echo c0ffee ;;',
    `  inspect) echo '${usedImage}' ;;`,
    `  image) printf '%s\\n' '${usedImage}|web|latest|120MB' '${looseImage}|old-builder|1.0|1.5GB' ;;`,
    '  *) exit 2 ;;',
    'esac',
    '',
  ].join('\n'));
  chmodSync(join(bin, 'docker'), 0o755);
  // The application looks for docker in the usual install folders before PATH: a real one there is shadowed.
  const machineDockers = ['/usr/local/bin/docker', '/usr/bin/docker'].filter((p) => existsSync(p));
  const shadow = machineDockers.length && canMaskVarTmp() ? machineDockers.map((p) => [join(bin, 'docker'), p]) : [];
  dockerShown = machineDockers.length === 0 || shadow.length > 0;
  app = await startApp({ home, env: { PATH: `${bin}:${process.env.PATH}` }, shadow });
  page = await connect(app);
  await page.getByRole('button', { name: 'Analyse', exact: true }).waitFor({ timeout: 20000 });
  await page.locator('nav').getByRole('button', { name: 'Outils développeurs', exact: true }).click();
});

after(async () => stopApp(app));

const tab = (name) => page.getByRole('tab', { name, exact: true }).click();

test('a Git project’s rebuildable folder goes to the Trash and the list refreshes', async () => {
  await tab('Projets Git');
  const row = page.locator('.git-list .file-row[data-path$="/code/web"]');
  await row.waitFor({ timeout: 30000 });
  await row.getByText('Travail local').waitFor();
  assert.notEqual((await row.locator('.right strong').innerText()).trim(), '—');

  await row.getByRole('checkbox', { name: 'Cocher web' }).check();
  await page.getByRole('heading', { name: 'Nettoyer 1 projet(s)' }).waitFor();
  await page.getByRole('button', { name: 'Simuler le nettoyage (1)' }).click();
  await page.locator('.dry-run').getByRole('button', { name: 'Placer dans la Corbeille' }).click();
  await page.getByRole('dialog', { name: 'Placer dans la Corbeille ?' })
    .getByRole('button', { name: 'Placer 1 élément(s) dans la Corbeille' }).click();

  await waitFor('node_modules moved', () => !existsSync(join(home, 'code/web/node_modules')));
  assert.deepEqual(readdirSync(join(home, '.local/share/Trash/files')), ['node_modules']);
  // The report started a new scan: the project no longer has anything to rebuild, and nothing is ticked.
  await waitFor('the refreshed row', async () => (await row.locator('.right strong').innerText()).trim() === '—');
  assert.equal(await row.getByRole('checkbox', { name: 'Cocher web' }).isChecked(), false);
  assert.ok(existsSync(join(home, 'code/web/index.js')));
});

test('the editors’ recommended items are preselected and “Supprimer…” opens the cleanup dialog', async () => {
  await tab('Éditeurs (JetBrains, VS Code)');
  const product = page.locator('.category[data-product="Gone"]');
  await product.waitFor({ timeout: 30000 });
  await product.getByText('Non installé', { exact: false }).waitFor();
  await product.getByRole('button', { name: /Gone/ }).click();
  const cache = product.getByRole('checkbox', { name: `Cocher ${join(home, '.cache/JetBrains/Gone2023.1')}` });
  const settings = product.getByRole('checkbox', { name: `Cocher ${join(home, '.config/JetBrains/Gone2023.1')}` });
  assert.equal(await cache.isChecked(), true);
  assert.equal(await settings.isChecked(), false);

  await product.getByRole('button', { name: 'Supprimer…' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.waitFor();
  await dialog.getByText('Gone2023.1', { exact: false }).first().waitFor();
  await page.keyboard.press('Escape');
  assert.ok(existsSync(join(home, '.cache/JetBrains/Gone2023.1')), 'nothing removed without confirmation');
});

test('a stand-in pnpm cleans its store after the confirmation', async () => {
  await tab('npm, pnpm, Yarn');
  const row = page.locator('.folder-row[data-tool="pnpm"]');
  await row.waitFor({ timeout: 30000 });
  await row.getByRole('button', { name: 'Nettoyer' }).click();
  const dialog = page.getByRole('dialog', { name: 'pnpm store prune' });
  await dialog.getByText('Lance « pnpm store prune ».', { exact: false }).waitFor();
  assert.ok(existsSync(join(home, 'pnpm-store/v3')), 'nothing runs before the confirmation');
  await dialog.getByRole('button', { name: 'Confirmer' }).click();
  await page.getByText(/^pnpm store prune : terminé, .+ libérés\.$/).waitFor({ timeout: 30000 });
  assert.equal(existsSync(join(home, 'pnpm-store/v3')), false);
});

test('the known folders, rebuildable folders, Docker and Cursor tabs show the storage overview', async (t) => {
  const measured = (text) => /\d/.test(text) && !/Analyse|Absent|—/.test(text);
  await tab('Dossiers connus');
  const cursorFolder = page.locator('.folder-row[data-key="cursor"]');
  await cursorFolder.waitFor({ timeout: 30000 });
  await waitFor('the Cursor folder measured', async () => measured(await cursorFolder.locator(':scope > span').nth(1).innerText()));

  await tab('Dossiers recréables');
  const modules = page.locator(`.folder-row[data-path="${join(home, 'code/site/node_modules')}"]`);
  await modules.waitFor({ timeout: 30000 });
  await modules.getByText('node_modules', { exact: true }).waitFor();

  await tab('Cursor');
  await page.locator(`.folder-row[data-db="${cursorDb}"]`).waitFor({ timeout: 30000 });
  assert.ok(measured(await page.locator('.cursor-storage').innerText()));

  if (!dockerShown) return t.skip('a docker of the machine is found first and cannot be shadowed here');
  await tab('Docker');
  const loose = page.locator(`.table-row[data-image="${looseImage}"]`);
  await loose.getByText('old-builder:1.0').waitFor({ timeout: 30000 });
  await loose.getByText('1.5GB', { exact: true }).waitFor();
  assert.equal(await page.locator(`.table-row[data-image="${usedImage}"]`).count(), 0, 'an image in use is shown only on request');
  await page.getByText('Voir toutes les images').click();
  await page.locator(`.table-row[data-image="${usedImage}"]`).getByText('Conteneur présent').waitFor();
});
