// End-to-end checks of the cleanup road in the built interface: the basket and its drawer, the dry run, a move to
// the Trash and a permanent deletion followed through `cleanup` events, the Trash panel, the journal and the
// restore list. The backend is the scripted bridge; `npm run build` comes first.
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';
import { installBridge } from './bridge.js';
import { artifacts, browser, server, top, useBrowser } from './setup.mjs';


useBrowser();

const HOME = '/home/ana';
const cacheRisk = { level: 'cache', reason: 'Cache reconstructible', cloud: false };
const personalRisk = { level: 'personnel', reason: 'Document personnel', cloud: false };

function entry(name, { kind = 'file', allocated = 2048, risk = cacheRisk, dir = `${HOME}/Docs` } = {}) {
  return {
    name, path: `${dir}/${name}`, kind, allocated, logical: allocated, files: kind === 'dir' ? null : 1, dirs: null,
    denied: 0, cloudOnly: false, hidden: false, extension: name.includes('.') ? name.split('.').pop() : '',
    modifiedUnix: 1_700_000_000, createdUnix: null, risk, fingerprint: `0:${name.length}:1700000000000000000:${allocated}`,
    symlinkTarget: null,
  };
}

const report = (rpt, items) => ({
  action: 'trash', done: 0, skipped: 0, failed: 0, cancelled: false, estimatedBytes: 0, freedBytes: null,
  freeBefore: 10 * 1024 ** 3, freeAfter: 10 * 1024 ** 3, ...rpt, items,
});

const rapport = entry('rapport.pdf', { allocated: 4096, risk: personalRisk });
const cache = entry('cache.bin', { allocated: 1024 });
const build = entry('build', { kind: 'dir', allocated: null });
const listing = { path: `${HOME}/Docs`, parent: HOME, entries: [rapport, cache, build], measured: true, unreadable: 0, risk: cacheRisk };

async function open({ answers = {}, systemLanguage = 'fr', locale = 'fr-FR' } = {}) {
  const context = await browser.newContext({ viewport: { width: 1320, height: 850 }, reducedMotion: 'reduce', locale });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error' && !/Failed to load resource/.test(m.text())) problems.push(`console: ${m.text()}`);
  });
  await page.addInitScript(installBridge, {
    systemLanguage,
    answers: {
      'framework:home_dir': { result: `${HOME}/` },
      tree_summary: { result: { root: `${HOME}/Docs`, stats: { allocated: 1, logical: 1, files: 3, dirs: 1, denied: 0, cloudOnly: 0 }, extensions: [], finishedUnix: 1, durationMs: 1 } },
      list_directory: { result: listing },
      properties: { result: rapport },
      trash_info: { result: { bytes: 3072, items: 2 } },
      history: { result: [] },
      trashed_items: { result: [] },
      cancel_cleanup: { result: null },
      start_cleanup: { result: null },
      ...answers,
    },
  });
  await page.goto(server.url);
  await page.locator('.sidebar').waitFor();
  await page.locator('.splash').waitFor({ state: 'detached' });
  return { page, context, problems };
}

const calls = (page, name) => page.evaluate((n) => window.__bridge.calls.filter((c) => c.name === n).map((c) => c.args), name);
const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__bridge.emit(e, p), [event, payload]);
const setAnswer = (page, name, answer) => page.evaluate(([n, a]) => window.__bridge.set(n, a), [name, answer]);
const text = (page, sel) => page.locator(sel).first().innerText();
const waitText = (page, sel, re) => page.waitForFunction(([s, src]) => new RegExp(src).test(document.querySelector(s)?.textContent ?? ''), [sel, re.source]);

/** Ticks entries in the explorer, then opens the selection drawer. */
async function selectInExplorer(page, names) {
  await page.click('[data-section="analysis"]');
  await page.click('.section-tabs >> text=Explorateur');
  for (const name of names) await page.click(`[aria-label="Sélectionner ${name}"]`);
  await page.click('.topbar .refresh');
  await page.locator('.drawer .selection-drawer').waitFor();
}

describe('selection drawer and cleanup panel', () => {
  test('select an item, dry run, move it to the Trash and follow the cleanup events', async () => {
    const sim = {
      action: 'trash', allowed: 1, refused: 0, allowedBytes: 4096, allowedFiles: 1,
      items: [{ path: rapport.path, allowed: true, refusal: null, risk: personalRisk, isDir: false, allocated: 4096, files: 1, warnings: ['Document personnel'] }],
    };
    const { page, context, problems } = await open({ answers: { simulate_cleanup: { result: sim, delay: 150 } } });

    await page.click('.topbar .refresh');
    await page.locator('.drawer .empty').waitFor();
    assert.match(await text(page, '.drawer .empty'), /Votre sélection est vide/);
    await page.click('.drawer >> text=Ouvrir l’explorateur');
    assert.equal(await page.locator('.drawer').count(), 0, 'opening the explorer closes the drawer');

    await selectInExplorer(page, ['rapport.pdf']);
    assert.match(await text(page, '.topbar .refresh'), /Sélection · 1 · 4 Kio/);
    assert.match(await text(page, '.selection-list h2'), /Sélection · 1 élément\(s\)/);
    assert.match(await text(page, '.selection-list .panel-head p'), /^4 Kio estimés$/);
    assert.match(await text(page, '.selection-row'), /rapport\.pdf\n~\/Docs\/rapport\.pdf/);

    await page.click('text=Simuler le nettoyage (1)');
    await page.locator('text=Simulation…').waitFor();
    await page.locator('.dry-run').waitFor();
    assert.deepEqual(await calls(page, 'simulate_cleanup'), [{ items: [{ path: rapport.path, fingerprint: rapport.fingerprint }], action: 'trash' }]);
    assert.match(await text(page, '.dry-run'), /Aucune modification n’a été faite\./);
    assert.deepEqual(await page.locator('.dry-run .figure strong').allInnerTexts(), ['1', '0', '4 Kio', '1']);
    assert.match(await text(page, '.dry-run .sim-row'), /Document personnel/);
    await page.screenshot({ path: `${artifacts}/cleanup-dry-run.png` });

    await page.click('.dry-run >> text=Placer dans la Corbeille');
    await page.locator('.dialog >> text=Placer dans la Corbeille ?').waitFor();
    assert.match(await text(page, '.dialog-body'), /1 élément\(s\) · 4 Kio\./);
    assert.match(await text(page, '.dialog-body'), /Vous pourrez les remettre en place depuis la Corbeille\./);
    await page.click('.dialog >> text=Placer 1 élément(s) dans la Corbeille');
    const [start] = await calls(page, 'start_cleanup');
    assert.deepEqual({ ...start, opId: typeof start.opId }, {
      items: [{ path: rapport.path, fingerprint: rapport.fingerprint }], action: 'trash', confirmation: '', opId: 'number',
    });
    assert.equal(await page.locator('.dry-run').count(), 0, 'the dry run is discarded once confirmed');
    await page.locator('.drawer .progress').waitFor();
    assert.match(await text(page, '.drawer .progress'), /Déplacement vers la Corbeille · 0 \/ 1/);

    // An event of another operation is ignored.
    const done = { path: rapport.path, outcome: 'done', message: null, allocated: 4096, reason: 'Document personnel' };
    await emit(page, 'cleanup', { opId: start.opId - 1, kind: 'done', report: report({ done: 1 }, [done]) });
    await page.waitForTimeout(100);
    assert.equal(await page.locator('.drawer .progress').count(), 1);
    await emit(page, 'cleanup', { index: 0, kind: 'item', opId: start.opId, result: done });
    await waitText(page, '.drawer .progress', /1 \/ 1/);
    const historyCalls = (await calls(page, 'tree_summary')).length;
    await emit(page, 'cleanup', { kind: 'done', opId: start.opId, report: report({ done: 1, estimatedBytes: 4096 }, [done]) });
    await page.locator('.cleanup-report').waitFor();
    assert.match(await text(page, '.cleanup-report h2'), /Rapport · Corbeille/);
    assert.match(await text(page, '.cleanup-report'), /1 traité\(s\), 0 ignoré\(s\), 0 échec\(s\)/);
    assert.deepEqual(await page.locator('.cleanup-report .figure strong').allInnerTexts(), ['4 Kio', 'Au vidage', '10 Gio', '10 Gio']);
    assert.match(await text(page, '.cleanup-report .report-note'), /Dans la Corbeille, les éléments occupent toujours 4 Kio/);
    await page.locator('.cleanup-report .trash-panel.compact').waitFor();
    // The done item left the basket, the report stays, the tree reloads.
    assert.equal(await page.locator('.selection-row').count(), 0);
    assert.equal(await page.locator('.drawer .empty').count(), 0);
    assert.match(await text(page, '.topbar .refresh'), /Sélection · 0$/);
    assert.ok((await calls(page, 'tree_summary')).length > historyCalls);
    await page.screenshot({ path: `${artifacts}/cleanup-report.png` });
    await page.click('[aria-label="Fermer le rapport"]');
    await page.locator('.drawer .empty').waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a permanent deletion needs the exact word; a refused start is shown; stopping ends with a stopped report', async () => {
    const sim = {
      action: 'trash', allowed: 1, refused: 1, allowedBytes: 1024, allowedFiles: 1,
      items: [
        { path: cache.path, allowed: true, refusal: null, risk: cacheRisk, isDir: false, allocated: 1024, files: 1, warnings: [] },
        { path: build.path, allowed: false, refusal: 'Modifié depuis l\'analyse : actualisez la liste avant de le supprimer.', risk: null, isDir: false, allocated: null, files: null, warnings: [] },
      ],
    };
    const refusal = 'Saisissez « SUPPRIMER » pour confirmer la suppression définitive.';
    const { page, context, problems } = await open({ answers: { simulate_cleanup: { result: sim }, start_cleanup: { error: refusal } } });
    await selectInExplorer(page, ['cache.bin', 'build']);
    assert.match(await text(page, '.selection-list .panel-head p'), /^1 Kio estimés \(\+ 1 dossier\(s\) non mesuré\(s\)\)$/);
    await page.click('text=Simuler le nettoyage (2)');
    await page.locator('.dry-run').waitFor();
    assert.match(await text(page, '.dry-run .sim-row.refused'), /Modifié depuis l'analyse/);

    const deleteDialog = async () => {
      await page.click('.dry-run >> text=Supprimer définitivement…');
      await page.locator('.dialog >> text=Supprimer définitivement ?').waitFor();
    };
    await deleteDialog();
    assert.match(await text(page, '.dialog-body'), /1 élément\(s\) · 1 Kio · 1 élément\(s\) refusé\(s\) seront ignorés\./);
    assert.match(await text(page, '.dialog-body .alert'), /Cette action est irréversible/);
    const confirm = page.locator('.dialog-actions .danger');
    const input = page.locator('.confirm-word input');
    assert.equal(await input.evaluate((e) => e === document.activeElement), true, 'the field has the focus');
    assert.deepEqual(await input.evaluate((e) => [e.autocomplete, e.spellcheck]), ['off', false]);
    for (const typed of ['delete', 'Supprimer', ' SUPPRIMER', 'SUPPRIMER ']) {
      await input.fill(typed);
      assert.equal(await confirm.isDisabled(), true, `"${typed}" must not confirm`);
    }
    await input.fill('SUPPRIMER');
    assert.equal(await confirm.isDisabled(), false);
    // Escape closes and forgets the typed word.
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.dialog').count(), 0);
    await deleteDialog();
    assert.equal(await input.inputValue(), '');
    await input.fill('SUPPRIMER');
    await confirm.click();
    await page.locator('.drawer .alert').waitFor();
    assert.equal(await text(page, '.drawer .alert'), refusal);
    assert.equal(await page.locator('.drawer .progress').count(), 0);
    const [refused] = await calls(page, 'start_cleanup');
    assert.deepEqual({ ...refused, opId: undefined }, { items: [{ path: cache.path, fingerprint: cache.fingerprint }], action: 'delete', confirmation: 'SUPPRIMER', opId: undefined });

    await setAnswer(page, 'start_cleanup', { result: null });
    await page.click('text=Simuler le nettoyage (2)');
    await page.locator('.dry-run').waitFor();
    assert.equal(await page.locator('.drawer .alert').count(), 0, 'a new dry run clears the previous error');
    await deleteDialog();
    await input.fill('SUPPRIMER');
    await confirm.click();
    await page.locator('.drawer .progress').waitFor();
    assert.match(await text(page, '.drawer .progress'), /Suppression définitive · 0 \/ 1/);
    assert.equal(await page.locator('.selection-list button:has-text("Vider la sélection")').isDisabled(), true);
    const [, started] = await calls(page, 'start_cleanup');
    await page.click('text=Arrêter après l’élément en cours');
    assert.equal((await calls(page, 'cancel_cleanup')).length, 1);
    assert.equal(await page.locator('.drawer .progress').count(), 1, 'the run is followed until its end');
    const skipped = { path: cache.path, outcome: 'skipped', message: 'Annulé avant traitement.', allocated: 0 };
    await emit(page, 'cleanup', { index: 0, kind: 'item', opId: started.opId, result: skipped });
    await emit(page, 'cleanup', { kind: 'done', opId: started.opId, report: report({ action: 'delete', skipped: 1, cancelled: true }, [skipped]) });
    await page.locator('.cleanup-report').waitFor();
    assert.match(await text(page, '.cleanup-report'), /Opération arrêtée à votre demande\. 0 traité\(s\), 1 ignoré\(s\), 0 échec\(s\)/);
    assert.deepEqual(await page.locator('.cleanup-report .figure strong').allInnerTexts(), ['0 octets', '—', '10 Gio', '10 Gio']);
    assert.match(await text(page, '.cleanup-report .report-row'), /Annulé avant traitement\./);
    assert.equal(await page.locator('.cleanup-report .trash-panel').count(), 0);
    assert.equal(await page.locator('.selection-row').count(), 2, 'skipped items stay ticked');
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe('Trash panel', () => {
  test('size, confirmation, an emptying shown for at least 1400 ms, its badge and result line (English)', async () => {
    const { page, context, problems } = await open({
      systemLanguage: 'en', locale: 'en-US',
      answers: { empty_trash: { result: { freedBytes: 3072, items: 2 }, delay: 100 } },
    });
    const panel = page.locator('#trash');
    await waitText(page, '#trash', /2 item\(s\) · 3 KiB/);
    assert.match(await text(page, '#trash .trash-text'), /^Trash\n2 item\(s\) · 3 KiB$/);
    await page.click('#trash >> text=Empty the Trash…');
    assert.match(await text(page, '.dialog'), /Empty the Trash\?/);
    assert.match(await text(page, '.dialog-body'), /^2 item\(s\) · 3 KiB\. The items will be permanently deleted: you will no longer be able to put them back\.$/);
    await page.click('.dialog >> text=Cancel');
    assert.equal((await calls(page, 'empty_trash')).length, 0);

    await setAnswer(page, 'trash_info', { result: { bytes: 0, items: 0 } });
    await page.click('#trash >> text=Empty the Trash…');
    const clicked = Date.now();
    await page.click('.dialog >> text=Empty permanently');
    await page.locator('#trash >> text=Emptying…').waitFor();
    assert.equal(await panel.locator('.danger').evaluate((e) => [getComputedStyle(e).visibility, e.tabIndex, e.getAttribute('aria-hidden')].join()), 'hidden,-1,true');
    await page.locator('#trash .trash-status >> text=3 KiB freed').waitFor();
    assert.ok(Date.now() - clicked >= 1300, 'the sweeper shows for at least 1400 ms');
    assert.equal(await text(page, '#trash .trash-result'), 'Trash emptied: 3 KiB freed on disk.');
    await waitText(page, '#trash .trash-summary', /0 item\(s\) · 0 bytes/);
    await page.locator('#trash .trash-status').waitFor({ state: 'detached', timeout: 4000 });
    assert.equal(await panel.locator('.danger').isDisabled(), true, 'a known empty Trash cannot be emptied');
    assert.equal(await text(page, '#trash .trash-result'), 'Trash emptied: 3 KiB freed on disk.');

    // The tray's entry: back to the dashboard, figures reloaded, confirmation asked.
    await setAnswer(page, 'trash_info', { result: { bytes: null, items: null } });
    await setAnswer(page, 'empty_trash', { error: 'The Trash cannot be read.' });
    await page.click('[data-section="settings"]');
    await emit(page, 'trash-open', null);
    await page.locator('.dialog >> text=Empty the Trash?').waitFor();
    assert.match(await text(page, '.dialog-body'), /^Contents unknown\./);
    await page.click('.dialog >> text=Empty permanently');
    await page.locator('#trash .alert').waitFor();
    assert.equal(await text(page, '#trash .alert'), 'The Trash cannot be read.');
    assert.equal(await panel.locator('.danger').isDisabled(), false);
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe('history', () => {
  const now = 1_700_000_000;
  const entries = [
    { id: 'e5', kind: 'trash', auto: true, dateUnix: now, done: 2, skipped: 1, failed: 0, cancelled: false, estimatedBytes: 2048, freedBytes: null,
      items: [
        { path: `${HOME}/Docs/old.log`, outcome: 'done', message: null, allocated: 2048 },
        { path: `${HOME}/Docs/busy.db`, outcome: 'skipped', message: 'Cet élément n\'existe plus.', allocated: 0 },
      ] },
    { id: 'e4', kind: 'delete', dateUnix: now - 60, done: 1, skipped: 3, failed: 0, cancelled: true, estimatedBytes: 1024, freedBytes: 1024, items: [] },
    { id: 'e3', kind: 'emptyTrash', dateUnix: now - 120, items: 4, freedBytes: 8192 },
    { id: 'e2', kind: 'scan', dateUnix: now - 180, root: `${HOME}/Docs`, files: 1200, dirs: 30, allocated: 1048576 },
    { id: 'e1', kind: 'mystery', dateUnix: now - 240 },
  ];
  const trashed = [
    { path: `${HOME}/Docs/old.log`, trashedTo: null, dateUnix: now, allocated: 2048, status: 'inTrash' },
    { path: `${HOME}/Docs/notes.txt`, trashedTo: null, dateUnix: now - 10, allocated: 512, status: 'unknown' },
    { path: `${HOME}/Docs/gone.iso`, trashedTo: null, dateUnix: now - 20, allocated: 4096, status: 'gone' },
  ];

  test('the log lists entries with their counts and unfolds one at a time', async () => {
    const { page, context, problems } = await open({ answers: { history: { result: entries } } });
    await page.click('[data-section="history"]');
    await page.locator('.log-entry').first().waitFor();
    assert.deepEqual(await calls(page, 'history'), [{ limit: 200 }]);
    const rows = await page.locator('.log-row').allInnerTexts();
    assert.equal(rows.length, 5);
    assert.match(rows[0], /^Nettoyage planifié\n.+\n2 traité\(s\) · 1 ignoré\(s\) · 0 échec\(s\)\n2 Kio$/);
    assert.match(rows[1], /Suppression définitive[\s\S]*1 traité\(s\) · 3 ignoré\(s\) · 0 échec\(s\) · arrêté\n1 Kio$/);
    assert.match(rows[2], /Corbeille vidée[\s\S]*4 élément\(s\)\n8 Kio$/);
    assert.match(rows[3], /^Analyse\n.+ · ~\/Docs\n1\s200 fichiers · 30 dossiers\n1 Mio$/);
    assert.match(rows[4], /^mystery\n/);

    await page.click('.log-entry[data-kind="trash"] .log-row');
    const lines = await page.locator('.log-items li').allInnerTexts();
    assert.equal(lines.length, 2);
    assert.match(lines[0], /^Traité\n~\/Docs\/old\.log\n\n?2 Kio$/);
    assert.match(lines[1], /^Ignoré\n~\/Docs\/busy\.db\nCet élément n'existe plus\.$/);
    await page.click('.log-entry[data-kind="emptyTrash"] .log-row');
    assert.equal(await page.locator('.log-items').count(), 0, 'unfolding another entry folds the first; a count has no lines');

    await setAnswer(page, 'history', { error: 'Journal illisible.' });
    await page.click('.section-tabs >> text=Restaurer');
    await page.click('.section-tabs >> text=Journal');
    await page.locator('.alert').waitFor();
    assert.equal(await text(page, '.alert'), 'Journal illisible.');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('restore: hidden statuses, the unknown-status note, a refusal shown as is, then a success', async () => {
    const exists = 'Un élément porte déjà ce nom à l\'emplacement d\'origine : renommez-le ou déplacez-le d\'abord.';
    const { page, context, problems } = await open({ answers: {
      history: { result: entries },
      trashed_items: { result: trashed },
      restore_item: { error: exists, delay: 150 },
    } });
    await page.click('[data-section="history"]');
    await page.click('.section-tabs >> text=Restaurer');
    await page.locator('.restore-row').first().waitFor();
    assert.deepEqual((await page.locator('.figures .figure strong').allInnerTexts()).slice(0, 3), ['1', '2 Kio', '3']);
    assert.deepEqual(await page.locator('.restore-row strong').allInnerTexts(), ['old.log', 'notes.txt']);
    assert.match(await text(page, '.warning'), /« État inconnu » : la Corbeille n’a pas pu être lue/);
    assert.deepEqual(await page.locator('.restore-row .risk').allInnerTexts(), ['Dans la Corbeille', 'État inconnu']);
    await page.click('.switch input');
    assert.equal(await page.locator('.restore-row').count(), 3);
    assert.equal(await page.locator('.restore-row[data-path$="gone.iso"] button').isDisabled(), true);
    assert.match(await text(page, '.restore-row[data-path$="gone.iso"]'), /Corbeille vidée/);

    await page.click('.restore-row[data-path$="old.log"] button');
    await page.locator('text=Restauration…').waitFor();
    assert.equal(await page.locator('.restore-row[data-path$="notes.txt"] button').isDisabled(), true, 'one restore at a time');
    await page.locator('.alert').waitFor();
    assert.equal(await text(page, '.alert'), exists);
    assert.deepEqual(await calls(page, 'restore_item'), [{ path: `${HOME}/Docs/old.log` }]);

    await setAnswer(page, 'restore_item', { result: null });
    await setAnswer(page, 'trashed_items', { result: [{ ...trashed[0], status: 'restored' }, trashed[1], trashed[2]] });
    const before = (await calls(page, 'trashed_items')).length;
    await page.click('.restore-row[data-path$="old.log"] button');
    await page.locator('.restore-success').waitFor();
    assert.equal(await text(page, '.restore-success'), 'old.log est de retour dans ~/Docs/.');
    assert.equal(await page.locator('.alert').count(), 0);
    await waitText(page, '.restore-row[data-path$="old.log"]', /À sa place/);
    assert.ok((await calls(page, 'trashed_items')).length > before);
    await page.click('.section-tabs >> text=Journal');
    await page.locator('.log-entry').first().waitFor();
    await page.screenshot({ path: `${artifacts}/history-log.png` });
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('an empty journal and an empty restore list say so', async () => {
    const { page, context } = await open();
    await page.click('[data-section="history"]');
    await page.locator('.empty').waitFor();
    assert.match(await text(page, '.empty'), /Aucune opération enregistrée pour le moment\./);
    await page.click('.section-tabs >> text=Restaurer');
    await waitText(page, '.empty', /Zembrol n’a encore rien placé dans la Corbeille\./);
    await context.close();
  });
});
