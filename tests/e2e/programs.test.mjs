// The Applications, Startup and Cloud screens in the built interface against the scripted bridge: the uninstall
// phases and the leftover ticks, the startup switches and journal, and the cloud list, freeing and report.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { installBridge } from './bridge.js';
import { browser, server, useBrowser } from './setup.mjs';

useBrowser();

const HOME = '/home/ana';
const linux = { os: 'linux', home: HOME, separator: '/', fileManager: 'le gestionnaire de fichiers', apps: true, snapshots: false, managed: false };

function leftover(rel, { recommended = true, level = 'prudence', allocated = 1024 } = {}) {
  const path = `${HOME}/${rel}`;
  return {
    name: rel.split('/').pop(), path, kind: 'dir', allocated, logical: null, files: null, dirs: null, denied: 0,
    cloudOnly: false, hidden: false, extension: '', modifiedUnix: 1, createdUnix: null,
    risk: { level, reason: 'raison', cloud: false }, fingerprint: `0:1:1:${rel}`, symlinkTarget: null,
    note: recommended ? 'Données et réglages' : 'Données et réglages · trouvé par le nom, à vérifier', recommended,
  };
}

const app = (name, over = {}) => ({
  name, key: `dpkg|${name.toLowerCase()}`, path: '', bundleId: null, publisher: 'Ana', version: '1.0', apple: false,
  running: false, allocated: 2048, uninstaller: true, ...over,
});

async function open(answers) {
  const context = await browser.newContext({ viewport: { width: 1320, height: 850 }, reducedMotion: 'reduce', locale: 'fr-FR' });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  await page.addInitScript(installBridge, { systemLanguage: 'fr', answers: { platform_info: { result: linux }, ...answers } });
  await page.goto(server.url);
  await page.locator('.splash').waitFor({ state: 'detached' });
  return { page, context, problems };
}

const calls = (page, name) => page.evaluate((n) => window.__bridge.calls.filter((c) => c.name === n).map((c) => c.args), name);
const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__bridge.emit(e, p), [event, payload]);
const setAnswer = (page, name, answer) => page.evaluate(([n, a]) => window.__bridge.set(n, a), [name, answer]);
const box = (page, rel) => page.locator('.leftover', { hasText: `~/${rel}` }).getByRole('checkbox');

describe('applications', () => {
  test('a running program cannot be uninstalled; protected leftovers are never ticked', async () => {
    const { page, context, problems } = await open({
      list_apps: { result: [app('Zeta', { running: true })] },
      app_leftovers: { result: [leftover('.config/zeta'), leftover('.ssh', { level: 'protege' })] },
    });
    await page.click('[data-section="apps"]');
    await page.locator('.app-row', { hasText: 'Zeta' }).click();
    await page.getByText('Application ouverte : quittez-la avant de la désinstaller.').waitFor();
    assert.equal(await page.locator('.app-row .risk.attention').innerText(), 'Ouverte');
    assert.equal(await page.getByRole('button', { name: 'Désinstaller…' }).isDisabled(), true);
    assert.equal(await box(page, '.ssh').isChecked(), false);
    assert.equal(await box(page, '.ssh').isDisabled(), true);
    assert.equal(await box(page, '.config/zeta').isChecked(), true);
    assert.deepEqual(await calls(page, 'app_leftovers'), [{ path: '', name: 'Zeta', publisher: 'Ana' }]);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('pending after the uninstaller, done after Check; ticks kept, new leftovers follow the recommendation', async () => {
    const { page, context, problems } = await open({
      list_apps: { result: [app('Alpha')] },
      app_leftovers: { result: [leftover('.config/alpha'), leftover('.cache/alpha')] },
      run_uninstaller: { result: true },
      app_installed: { result: true },
      start_cleanup: { result: null },
    });
    await page.click('[data-section="apps"]');
    await page.locator('.app-row', { hasText: 'Alpha' }).click();
    await box(page, '.cache/alpha').uncheck();
    await page.getByRole('button', { name: 'Désinstaller…' }).click();
    await page.getByText('Le désinstalleur s’est fermé, mais Alpha figure encore parmi les programmes installés.', { exact: false }).waitFor();

    await page.getByRole('button', { name: 'Vérifier' }).click();
    await page.getByRole('alert').getByText('Alpha figure toujours parmi les programmes installés.').waitFor();

    await setAnswer(page, 'app_installed', { result: false });
    await setAnswer(page, 'list_apps', { result: [] });
    await setAnswer(page, 'app_leftovers', { result: [leftover('.config/alpha'), leftover('.cache/alpha'), leftover('.local/share/alpha')] });
    await page.getByRole('button', { name: 'Vérifier' }).click();
    await page.getByText('Alpha est désinstallé. Voici ce qu’il a laissé', { exact: false }).waitFor();
    await box(page, '.local/share/alpha').waitFor();
    assert.equal(await box(page, '.config/alpha').isChecked(), true);
    assert.equal(await box(page, '.cache/alpha').isChecked(), false, 'unticked before: stays unticked');
    assert.equal(await box(page, '.local/share/alpha').isChecked(), true, 'found only now and recommended');
    await page.getByText('Aucune application trouvée.').waitFor();
    await page.getByRole('button', { name: 'Mettre à la Corbeille… (2 élément(s), 2 Kio)' }).waitFor();
    assert.equal(await page.getByRole('button', { name: /Afficher dans/ }).count(), 0);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('an error of the uninstaller is shown only while the program is still installed', async () => {
    const { page, context } = await open({
      list_apps: { result: [app('Beta')] },
      app_leftovers: { result: [] },
      run_uninstaller: { error: 'Autorisation refusée : le désinstalleur n\'a pas été lancé.' },
      app_installed: { result: true },
    });
    await page.click('[data-section="apps"]');
    await page.locator('.app-row', { hasText: 'Beta' }).click();
    await page.getByText('Aucune donnée trouvée dans AppData.').waitFor();
    await page.getByRole('button', { name: 'Désinstaller…' }).click();
    await page.getByRole('alert').getByText('Autorisation refusée : le désinstalleur n\'a pas été lancé.').waitFor();
    await page.getByRole('button', { name: 'Désinstaller…' }).waitFor();
    await context.close();
  });
});

describe('startup programs', () => {
  const item = (name, over = {}) => ({
    id: `folder|user|${name}.desktop`, name, command: `/usr/bin/${name}`, location: `${HOME}/.config/autostart`,
    system: false, enabled: true, protected: null, publisher: null, ...over,
  });
  const journal = Array.from({ length: 25 }, (_, i) => ({ unix: 1_700_000_000 - i, id: 'x', name: `Changement ${i}`, enabled: i % 2 === 0 }));

  test('the Linux note and no settings button; a switch replaces its row and reloads the journal', async () => {
    const { page, context, problems } = await open({
      startup_list: { result: [item('Carnet'), item('Tracker', { system: true, protected: 'Composant du système : à laisser actif.' }), item('Sync', { enabled: false })] },
      startup_journal: { result: journal },
      startup_set: { result: item('Carnet', { enabled: false }) },
    });
    await page.click('[data-section="startup"]');
    await page.getByRole('heading', { name: '2 programmes actifs sur 3' }).waitFor();
    await page.getByText('Lanceurs du bureau et services utilisateur.', { exact: false }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Réglages du système' }).count(), 0);
    const tracker = page.locator('.startup-row', { hasText: 'Tracker' });
    assert.equal(await tracker.getByRole('button').count(), 0, 'a protected item has no button');
    await tracker.getByText('Protégé').waitFor();
    await tracker.getByText('Tous les utilisateurs · /usr/bin/Tracker').waitFor();
    assert.equal(await page.locator('.journal-row').count(), 20);

    await setAnswer(page, 'startup_journal', { result: [{ unix: 1_800_000_000, id: 'folder|user|Carnet.desktop', name: 'Carnet', enabled: false }, ...journal] });
    await page.locator('.startup-row', { hasText: 'Carnet' }).getByRole('button', { name: 'Désactiver' }).click();
    await page.locator('.startup-row', { hasText: 'Carnet' }).getByRole('button', { name: 'Réactiver' }).waitFor();
    await page.getByRole('heading', { name: '1 programme actif sur 3' }).waitFor();
    assert.deepEqual(await calls(page, 'startup_set'), [{ id: 'folder|user|Carnet.desktop', enabled: false }]);
    await page.locator('.journal-row').first().getByText('Carnet').waitFor();

    await setAnswer(page, 'startup_set', { error: 'Read-only file system (os error 30)' });
    await page.locator('.startup-row', { hasText: 'Sync' }).getByRole('button', { name: 'Réactiver' }).click();
    await page.getByRole('alert').getByText('Read-only file system (os error 30)').waitFor();
    await page.locator('.startup-row', { hasText: 'Sync' }).getByRole('button', { name: 'Réactiver' }).waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe('cloud space', () => {
  const now = Math.floor(Date.now() / 1000);
  const file = (name, provider, days, allocated) => ({
    path: `${HOME}/Dropbox/${name}`, name, provider, allocated, lastUsedUnix: days === null ? 0 : now - days * 86400, fingerprint: `fp-${name}`,
  });
  const files = [file('a.mkv', 0, 200, 9_000_000), file('b.iso', 1, 40, 5_000_000), file('c.zip', 0, 10, 3_000_000), file('d.pdf', 0, null, 1_000_000)];
  const scan = {
    supported: true, truncated: true, files,
    providers: [{ name: 'Dropbox', path: `${HOME}/Dropbox` }, { name: 'Nextcloud', path: `${HOME}/Nextcloud` }],
    stats: [{ localBytes: 13_000_000, localFiles: 3, onlineFiles: 0 }, { localBytes: 5_000_000, localFiles: 1, onlineFiles: 2 }],
  };

  test('filters, the free button, the report, and the freed files leaving the list', async () => {
    const { page, context, problems } = await open({ start_cloud_scan: { result: null }, start_cloud_free: { result: null }, cancel_cloud: { result: null } });
    await page.click('[data-section="free"]');
    const [{ scanId }] = await calls(page, 'start_cloud_scan');
    await emit(page, 'cloud-space', { scanId, kind: 'progress', files: 500, current: `${HOME}/Dropbox/x` });
    await page.getByText('Recherche des copies locales · 500 fichiers · ~/Dropbox/x').waitFor();
    await emit(page, 'cloud-space', { scanId, kind: 'done', ...scan });
    await page.getByRole('heading', { name: '3 fichier(s) présents sur le disque' }).waitFor();
    await page.getByText('Liste limitée aux 5 000 plus gros.', { exact: false }).waitFor();

    await page.getByRole('checkbox', { name: 'Cocher a.mkv' }).check();
    await page.getByRole('button', { name: 'Nextcloud' }).click();
    await page.getByRole('heading', { name: '1 fichier(s) présents sur le disque' }).waitFor();
    assert.equal(await page.getByRole('heading', { name: 'Libérer la copie locale' }).count(), 0, 'a filter change empties the ticks');
    await page.getByRole('button', { name: 'Nextcloud' }).click();
    await page.getByRole('radio', { name: 'Tous' }).click();
    await page.getByRole('heading', { name: '4 fichier(s) présents sur le disque' }).waitFor();
    assert.equal(await page.locator('.cloud-list .file-row', { hasText: 'd.pdf' }).getByText('—').count(), 1);

    await page.getByRole('checkbox', { name: 'Cocher a.mkv' }).check();
    await page.getByRole('checkbox', { name: 'Cocher b.iso' }).check();
    await page.getByRole('button', { name: /^Libérer .* \(2 fichiers\)$/ }).click();
    const [free] = await calls(page, 'start_cloud_free');
    assert.deepEqual(free.items, [{ path: files[0].path, fingerprint: 'fp-a.mkv' }, { path: files[1].path, fingerprint: 'fp-b.iso' }]);
    await emit(page, 'cloud-free', { opId: free.opId, kind: 'item', index: 0, result: { path: files[0].path, outcome: 'requested', message: null, allocated: 9_000_000 } });
    await page.getByText('Libération · 1 / 2 · a.mkv').waitFor();
    const items = [
      { path: files[0].path, outcome: 'requested', message: 'Demandé : le service de synchronisation libérera la place sous peu.', allocated: 9_000_000 },
      { path: files[1].path, outcome: 'failed', message: 'Fichier non géré par le service de synchronisation.', allocated: 0 },
    ];
    await emit(page, 'cloud-free', { opId: free.opId, kind: 'done', report: { items, freed: 0, requested: 1, freedBytes: 0, cancelled: false }, freeBefore: null, freeAfter: 2048 });
    await page.locator('.result-row.refused', { hasText: 'Fichier non géré par le service de synchronisation.' }).waitFor();
    assert.deepEqual(await page.locator('.figure strong').allInnerTexts(), ['0', '0 octets', '— → 2 Kio', '1 · 1']);
    await page.getByRole('heading', { name: '3 fichier(s) présents sur le disque' }).waitFor();
    assert.equal(await page.locator('.cloud-list .file-row', { hasText: 'a.mkv' }).count(), 0, 'requested: gone from the list');
    await page.getByRole('button', { name: 'Fermer le rapport' }).click();
    assert.equal(await page.getByRole('heading', { name: 'Libérer la copie locale' }).count(), 0);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
