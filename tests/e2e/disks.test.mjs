// End-to-end checks of the Disks screen in headless Chromium against the built interface and the scripted bridge:
// volumes, hidden volumes, system places, the disk tool, cancelling the measurement, and the restore-points panel
// (which only a system that keeps restore points shows).
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { installBridge } from './bridge.js';
import { artifacts, browser, server, useBrowser } from './setup.mjs';

const MIB = 1048576;
const GIB = 1024 * MIB;

useBrowser();

const vol = (over) => ({
  name: 'Disque local (/)', mount: '/', fileSystem: 'ext4', total: 100 * GIB, available: 40 * GIB, used: 60 * GIB,
  kind: 'system', removable: false, readOnly: false, encrypted: null, note: 'Disque de démarrage.', ...over,
});
const overview = {
  volumes: [
    vol({}),
    vol({ name: 'Données (/home/ana/data)', mount: '/home/ana/data', fileSystem: 'btrfs', kind: 'data', total: 500 * GIB, used: 0, available: 500 * GIB }),
    vol({ name: 'USB (/media/ana/USB)', mount: '/media/ana/USB', fileSystem: 'vfat', kind: 'external', removable: true, readOnly: true, available: null, used: 8 * GIB, total: 8 * GIB }),
  ],
  hidden: [
    vol({ name: 'Partition de démarrage (EFI)', mount: null, fileSystem: 'vfat', kind: 'hidden', readOnly: true, total: 512 * MIB, available: null, used: 512 * MIB, note: 'Démarrage de l’ordinateur. Indispensable.' }),
    vol({ name: 'Espace d’échange', mount: null, fileSystem: 'swap', kind: 'hidden', readOnly: true, total: 1536 * MIB, available: null, used: 1536 * MIB, note: 'Mémoire virtuelle.' }),
  ],
  diskTool: 'Disques',
  restoreTool: null,
  restorePoints: null,
};
const items = [
  { key: 'logs', label: 'Journaux', note: 'Historique technique du système.', bytes: 3 * GIB, partial: true, path: null },
  { key: 'temp', label: 'Fichiers temporaires', note: 'Dossiers temporaires.', bytes: 2 * GIB, partial: false, path: '/tmp' },
];

async function open({ answers = {}, lang = 'fr', os = 'linux' } = {}) {
  const context = await browser.newContext({ viewport: { width: 1320, height: 850 }, reducedMotion: 'reduce', locale: lang === 'en' ? 'en-US' : 'fr-FR' });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error' && !/Failed to load resource/.test(m.text())) problems.push(`console: ${m.text()}`);
  });
  await page.addInitScript(installBridge, {
    systemLanguage: lang,
    answers: {
      platform_info: { result: { os, home: '/home/ana', separator: '/', fileManager: lang === 'en' ? 'the file manager' : 'le gestionnaire de fichiers', apps: false, snapshots: false, managed: false } },
      disk_overview: { result: overview },
      system_space: { result: items },
      cancel_system_space: { result: null },
      open_disk_tool: { result: null },
      list_directory: { error: 'introuvable' },
      ...answers,
    },
  });
  await page.goto(server.url);
  await page.locator('.sidebar').waitFor();
  await page.locator('.splash').waitFor({ state: 'detached' });
  return { page, context, problems };
}

const calls = (page, name) => page.evaluate((n) => window.__bridge.calls.filter((c) => c.name === n).map((c) => c.args), name);
const setAnswer = (page, name, answer) => page.evaluate(([n, a]) => window.__bridge.set(n, a), [name, answer]);

describe('Disks screen', () => {
  test('volumes, hidden volumes and system places; Open explores, the tool opens, leaving cancels', async () => {
    const { page, context, problems } = await open();
    await page.click('[data-section="disks"]');
    await page.locator('.system-row').first().waitFor();
    assert.equal(await page.locator('h1').innerText(), 'Où va votre espace disque');

    const rows = page.locator('.volume-row');
    assert.equal(await rows.count(), 3);
    assert.match(await rows.nth(0).innerText(), /Disque local \(\/\)\n\/ · EXT4 · Démarrage/);
    assert.match(await rows.nth(0).innerText(), /60 Gio utilisés sur 100 Gio/);
    assert.match(await rows.nth(0).innerText(), /40 Gio libres/);
    assert.match(await rows.nth(1).innerText(), /~\/data · BTRFS/);
    assert.equal(await rows.nth(1).locator('.size-bar div').getAttribute('style'), 'width: 0%;');
    assert.match(await rows.nth(2).innerText(), /\/media\/ana\/USB · VFAT · Lecture seule · Amovible/);
    assert.doesNotMatch(await rows.nth(2).innerText(), /libres/);

    const hidden = await page.locator('.hidden-panel').innerText();
    assert.match(hidden, /Invisibles dans le gestionnaire de fichiers, ils occupent 2 Gio sur le disque\./);
    assert.match(hidden, /Partition de démarrage \(EFI\)\nvfat\nDémarrage de l’ordinateur\. Indispensable\.\n512 Mio/);

    const system = page.locator('.system-row');
    assert.deepEqual(await system.evaluateAll((els) => els.map((e) => e.getAttribute('data-key'))), ['logs', 'temp']);
    assert.match(await system.nth(0).innerText(), /≥ 3 Gio/);
    assert.equal(await system.nth(0).locator('[title]').getAttribute('title'), 'Mesure partielle : certains dossiers demandent les droits administrateur.');
    assert.equal(await system.nth(0).locator('.text-btn').count(), 0);
    assert.equal(await page.locator('.restore-points').count(), 0);
    const [measure] = await calls(page, 'system_space');
    assert.ok(Math.abs(measure.measureId - Date.now()) < 60_000, 'the measure id is the time in milliseconds');
    await page.screenshot({ path: `${artifacts}/disks-fr.png`, fullPage: true });

    await page.click('text=Ouvrir Disques');
    assert.deepEqual(await calls(page, 'open_disk_tool'), [{ which: 'disks' }]);
    await setAnswer(page, 'open_disk_tool', { error: 'Permission denied (os error 13)' });
    await page.click('text=Ouvrir Disques');
    await page.locator('.alert >> text=Permission denied (os error 13)').waitFor();

    await system.nth(1).locator('.text-btn').click();
    await page.waitForFunction(() => window.__bridge.calls.some((c) => c.name === 'list_directory' && c.args.path === '/tmp'));
    assert.deepEqual(await calls(page, 'cancel_system_space'), [null], 'leaving the screen cancels the measurement');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('cancelling hides the progress at once; an empty list and no tool have their own lines', async () => {
    const { page, context, problems } = await open({
      lang: 'en',
      answers: {
        disk_overview: { result: { ...overview, hidden: [], diskTool: null } },
        system_space: { result: null, delay: 60_000 },
      },
    });
    await page.click('[data-section="disks"]');
    await page.locator('.system-panel .progress').waitFor();
    assert.match(await page.locator('.system-panel .progress').innerText(), /Measuring system locations…/);
    assert.equal(await page.locator('.heading-actions button').isDisabled(), true);
    await page.locator('.system-panel .progress >> text=Cancel').click();
    assert.equal(await page.locator('.system-panel .progress').count(), 0);
    assert.equal((await calls(page, 'cancel_system_space')).length, 1);
    assert.equal(await page.locator('.hidden-panel').count(), 0);
    assert.match(await page.locator('.tools-panel').innerText(), /No disk management tool found: install “Disks” \(gnome-disks\) or GParted/);
    assert.match(await page.locator('.tools-panel').innerText(), /make a full backup of your data/);

    await setAnswer(page, 'system_space', { result: [] });
    await page.locator('.heading-actions button').click();
    await page.locator('.system-panel >> text=Nothing notable to report.').waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('restore points: list, keep only the latest after confirming, and a refused deletion', async () => {
    const points = [
      { id: '{11111111-1111-1111-1111-111111111111}', date: '2024-01-02 10:00:00', description: 'Installed Thing' },
      { id: '{22222222-2222-2222-2222-222222222222}', date: '2024-02-02 10:00:00', description: '' },
      { id: '{33333333-3333-3333-3333-333333333333}', date: '2024-03-02 10:00:00', description: 'Windows Update' },
    ];
    const { page, context, problems } = await open({
      lang: 'en',
      os: 'windows',
      answers: {
        disk_overview: { result: { ...overview, diskTool: 'Disk Management', restoreTool: 'System Protection', restorePoints: 'Restore points' } },
        restore_points: { result: { points, used: 3 * GIB } },
        delete_restore_points: { result: { deleted: 2, failed: 0, freedBytes: GIB } },
      },
    });
    await page.click('[data-section="disks"]');
    const panel = page.locator('.restore-points');
    await panel.waitFor();
    assert.match(await panel.innerText(), /Windows keeps copies of the system/);
    assert.match(await panel.innerText(), /Windows will ask for administrator permission\./);
    await panel.locator('text=Open System Protection').click();
    assert.deepEqual(await calls(page, 'open_disk_tool'), [{ which: 'restore' }]);

    await panel.locator('text=Show the copies').click();
    await panel.locator('text=2024-03-02 10:00:00 · latest').waitFor();
    assert.match(await panel.innerText(), /3 copies · 3 GiB used/);
    assert.match(await panel.innerText(), /\{22222222-2222-2222-2222-222222222222\}/, 'an empty description shows the id');

    await panel.locator('text=Keep only the latest').click();
    assert.equal(await page.locator('.dialog h2').innerText(), 'Delete 2 copies?');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.dialog').count(), 0);
    assert.deepEqual(await calls(page, 'delete_restore_points'), []);

    await panel.locator('text=Keep only the latest').click();
    await page.click('.dialog .danger-btn');
    await panel.locator('.success-line >> text=2 deleted · 1 GiB freed.').waitFor();
    assert.deepEqual(await calls(page, 'delete_restore_points'), [{ ids: [points[0].id, points[1].id] }]);
    assert.equal(await panel.locator('.folder-row').count(), 1);
    assert.equal(await panel.locator('text=Keep only the latest').count(), 0, 'one point left: the check replaces the button');

    await setAnswer(page, 'delete_restore_points', { error: 'Permission denied: nothing was changed.' });
    await panel.locator('.small-btn').click();
    assert.equal(await page.locator('.dialog h2').innerText(), 'Delete this copy?');
    await page.click('.dialog .danger-btn');
    await panel.locator('.alert >> text=Permission denied: nothing was changed.').waitFor();
    assert.equal(await panel.locator('.folder-row').count(), 1);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
