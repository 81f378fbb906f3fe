// Installed programs, startup programs and cloud folders in the real window, on a fixture home: a user autostart entry
// switched off and on (its file edited in place), a user Flatpak removed by a stand-in flatpak program and its
// ~/.var/app leftover moved to the Trash, and the Cloud tab's Linux answer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, startApp, connect, stopApp, waitFor } from './harness.mjs';

const appId = 'org.example.Notes';
const entry = '[Desktop Entry]\nType=Application\nName=Carnet\nExec=carnet --tray\n';
let app;
let page;
let home;

before(async () => {
  home = makeHome({
    '.config/autostart/carnet.desktop': entry,
    [`.var/app/${appId}/data/notes.db`]: 'n'.repeat(20000),
    [`.local/share/flatpak/app/${appId}/current/files/bin/notes`]: 'binary',
    'standins/flatpak-list': `user\t${appId}\tNotes\t1.2\n`,
  });
  const bin = join(home, 'standins');
  const list = join(bin, 'flatpak-list');
  // The stand-in flatpak lists its one app and removes it like the real one: the app goes, its data stays.
  writeFileSync(join(bin, 'flatpak'), [
    '#!/bin/sh',
    `case "$1" in`,
    `  list) exec /bin/cat '${list}' ;;`,
    '  ps) exit 0 ;;',
    `  uninstall) printf '%s\\n' "$@" > '${join(bin, 'uninstall.args')}'`,
    `    /bin/sed -i "/\t$4\t/d" '${list}'`,
    `    /bin/rm -rf '${join(home, '.local/share/flatpak/app')}'/"$4"`,
    '    exit 0 ;;',
    'esac',
    'exit 1',
    '',
  ].join('\n'));
  for (const tool of ['snap', 'dpkg-query']) writeFileSync(join(bin, tool), '#!/bin/sh\nexit 1\n');
  for (const tool of ['flatpak', 'snap', 'dpkg-query']) chmodSync(join(bin, tool), 0o755);
  app = await startApp({
    home,
    env: { PATH: `${bin}:${process.env.PATH}`, XDG_CONFIG_DIRS: join(home, 'etc-xdg'), XDG_DATA_DIRS: join(home, 'share') },
  });
  page = await connect(app);
  await page.getByRole('button', { name: 'Analyse', exact: true }).waitFor({ timeout: 20000 });
});

after(async () => stopApp(app));

const nav = (name) => page.locator('nav').getByRole('button', { name, exact: true }).click();

test('a startup item is turned off and on again, its file edited in place', async () => {
  const file = join(home, '.config/autostart/carnet.desktop');
  await nav('Démarrage');
  const row = page.locator('.startup-row[data-id="folder|user|carnet.desktop"]');
  await row.getByText('Carnet', { exact: true }).waitFor();
  await page.getByRole('heading', { name: '1 programme actif sur 1' }).waitFor();
  await page.getByText('Un lanceur du système est désactivé pour vous seul', { exact: false }).waitFor();
  assert.equal(await page.getByRole('button', { name: 'Réglages du système' }).count(), 0);

  await row.getByRole('button', { name: 'Désactiver' }).click();
  await row.getByRole('button', { name: 'Réactiver' }).waitFor();
  assert.equal(readFileSync(file, 'utf8'), `${entry}Hidden=true\n`);
  const changes = page.locator('.journal-row');
  await changes.first().getByText('Désactivé').waitFor();

  await row.getByRole('button', { name: 'Réactiver' }).click();
  await row.getByRole('button', { name: 'Désactiver' }).waitFor();
  assert.equal(readFileSync(file, 'utf8'), `${entry}Hidden=false\n`);
  await waitFor('two journal entries', async () => (await changes.count()) === 2);
  await changes.first().getByText('Réactivé').waitFor();
});

test('a user Flatpak is uninstalled and its ~/.var/app leftover goes to the Trash', async () => {
  const leftover = join(home, '.var/app', appId);
  await nav('Applications');
  const row = page.locator('.app-row', { hasText: 'Notes' });
  await row.click();
  const side = page.locator('.explorer-side');
  const data = side.locator('.leftover', { hasText: `.var/app/${appId}` });
  await data.waitFor();
  assert.equal(await data.getByRole('checkbox').isChecked(), true, 'found by its install-folder name: recommended');
  await data.getByText('Données de l\'application', { exact: false }).waitFor();

  await side.getByRole('button', { name: 'Désinstaller…' }).click();
  await side.getByText('Notes est désinstallé. Voici ce qu’il a laissé', { exact: false }).waitFor({ timeout: 20000 });
  assert.equal(readFileSync(join(home, 'standins/uninstall.args'), 'utf8'), `uninstall\n--user\n--noninteractive\n${appId}\n`);
  await waitFor('the list without the app', async () => (await page.locator('.app-row', { hasText: 'Notes' }).count()) === 0);

  await side.getByRole('button', { name: /^Mettre à la Corbeille… \(1 élément\(s\)/ }).click();
  const dialog = page.getByRole('dialog', { name: `Supprimer « ${appId} » ?` });
  await dialog.getByRole('button', { name: 'Placer dans la Corbeille', exact: true }).click();
  const done = page.getByRole('dialog', { name: 'Terminé' });
  await done.getByText(/^1 traité\(s\)/).waitFor({ timeout: 20000 });
  await done.getByRole('button', { name: 'Fermer' }).click();
  assert.equal(existsSync(leftover), false);
  assert.deepEqual(readdirSync(join(home, '.local/share/Trash/files')), [appId]);
  assert.equal(readFileSync(join(home, '.local/share/Trash/files', appId, 'data/notes.db'), 'utf8'), 'n'.repeat(20000));
});

test('the Cloud tab says that Linux has no online-only files', async () => {
  await nav('Libérer de l’espace');
  await page.getByRole('tab', { name: 'Cloud', exact: true }).click();
  await page.locator('.warning', { hasText: 'Sous Linux, aucun service de synchronisation ne propose de fichiers « en ligne uniquement »' })
    .waitFor({ timeout: 20000 });
  assert.equal(await page.locator('.dest-grid').count(), 0);
});
