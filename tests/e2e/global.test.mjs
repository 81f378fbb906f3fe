// The global cleanup screen in the built interface with the scripted bridge: a search followed through its events,
// the category panels (head checkbox, pages of rows, a cut list), the cleanup of the ticked items, the profile's
// categories, the custom mode's editor and the AI assistant's opinion on a result. `npm run build` comes first.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { installBridge } from './bridge.js';
import { artifacts, browser, server, useBrowser } from './setup.mjs';

useBrowser();

const HOME = '/home/ana';
const risk = (level) => ({ level, reason: `${level} reason`, cloud: false });
const row = (id, label, deep) => ({ id, label, description: `${label} description`, consequence: `${label} consequence`, deep, preselect: true });
const categories = [
  row('dev_caches', 'Development caches', true), row('user_caches', 'App caches', false),
  row('build_artifacts', 'Project dependencies and builds', true), row('installers', 'Installers', true),
  row('archives', 'Large archives', true), row('old_downloads', 'Old downloads', true),
  row('corrupted_dbs', 'Cursor databases marked corrupted', true),
];
const preset = (ids) => ({ categories: ids, downloadAgeDays: 90, logAgeDays: 30, archiveMinMib: 100, nodeModulesAgeDays: 180, customRules: [] });
const deepIds = categories.map((c) => c.id);

function cand(path, allocated, { category = 'user_caches', level = 'cache', recommended = true, note = null } = {}) {
  return {
    name: path.split('/').pop(), path, kind: 'dir', allocated, logical: null, files: null, dirs: null, denied: 0, cloudOnly: false,
    hidden: false, extension: '', modifiedUnix: 1_700_000_000, createdUnix: null, risk: risk(level), fingerprint: `fp:${path}`,
    symlinkTarget: null, category, note, recommended,
  };
}

async function open({ profile = 'dev', answers = {} } = {}) {
  const context = await browser.newContext({ viewport: { width: 1320, height: 850 }, reducedMotion: 'reduce', locale: 'en-US' });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  await page.addInitScript(installBridge, {
    systemLanguage: 'en',
    answers: {
      get_profile: { result: { choice: '', resolved: profile, signals: [] } },
      global_categories: { result: categories },
      global_preset: { result: preset(deepIds) },
      get_settings: { result: { exclusions: [], language: '', profile: '', globalCleanup: null } },
      save_settings: { result: null },
      start_global_scan: { result: null },
      cancel_global_scan: { result: null },
      trash_info: { result: { bytes: 0, items: 0 } },
      ...answers,
    },
  });
  await page.goto(server.url);
  await page.locator('.splash').waitFor({ state: 'detached' });
  await page.click('[data-section="global"]');
  await page.locator('text=Choose a mode, then start the search.').waitFor();
  return { page, context, problems };
}

const calls = (page, name) => page.evaluate((n) => window.__bridge.calls.filter((c) => c.name === n).map((c) => c.args), name);
const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__bridge.emit(e, p), [event, payload]);
const setAnswer = (page, name, answer) => page.evaluate(([n, a]) => window.__bridge.set(n, a), [name, answer]);
const panel = (page, id) => page.locator(`.global-category[data-category="${id}"]`);
const figures = (page) => page.locator('.screen > .figures .figure strong').allInnerTexts();

describe('global cleanup screen', () => {
  test('a quick search, its panels, and the cleanup of what stays ticked', async () => {
    const { page, context, problems } = await open();
    await setAnswer(page, 'global_preset', { result: preset(['user_caches']) });
    await page.click('text=Find items to clean');
    const [start] = await calls(page, 'start_global_scan');
    assert.deepEqual(start.config, preset(['user_caches']));
    assert.match(await page.locator('.progress').innerText(), /Searching… … \/ … categories|Searching… 0 \/ … categories/);
    assert.equal(await page.locator('.mode-card input:disabled').count(), 3, 'the modes are locked while searching');

    const id = start.scanId;
    await emit(page, 'global-scan', { scanId: id, kind: 'started', categories: ['user_caches', 'installers', 'corrupted_dbs'] });
    await page.locator('text=Searching : Installers…').waitFor();
    const caches = Array.from({ length: 1000 }, (_, i) => cand(`${HOME}/.cache/c${i}`, 2000 - i));
    await emit(page, 'global-scan', { scanId: id - 1, kind: 'category', id: 'installers', candidates: [cand('/stale', 1)], totalBytes: 1, truncated: false });
    await emit(page, 'global-scan', { scanId: id, kind: 'category', id: 'user_caches', candidates: caches, totalBytes: 1500500, truncated: true });
    await emit(page, 'global-scan', {
      scanId: id, kind: 'category', id: 'installers', totalBytes: 3072, truncated: false,
      candidates: [cand(`${HOME}/Downloads/a.deb`, 2048, { category: 'installers', level: 'personnel', recommended: false, note: 'Not modified for 9 days' }),
        cand(`${HOME}/Downloads/b.iso`, 1024, { category: 'installers', level: 'personnel', recommended: false })],
    });
    await emit(page, 'global-scan', {
      scanId: id, kind: 'category', id: 'corrupted_dbs', totalBytes: 10, truncated: false,
      candidates: [cand(`${HOME}/.config/Cursor/User/globalStorage/state.vscdb.corrupted.1`, 10, { category: 'corrupted_dbs', level: 'protege', recommended: false })],
    });
    await emit(page, 'global-scan', { scanId: id, kind: 'done' });
    await page.locator('text=Find items to clean').waitFor();

    assert.match(await panel(page, 'user_caches').locator('.category-total').innerText(), /1,000\+ item\(s\) · 1\.4 MiB selected/);
    assert.equal(await page.locator('text=Searching : Installers…').count(), 0);
    assert.deepEqual(await figures(page), ['1.4 MiB', '1,003', '1.4 MiB', '1,000']);
    const dbHead = panel(page, 'corrupted_dbs').locator('.category-head input');
    assert.deepEqual([await dbHead.isDisabled(), await dbHead.isChecked()], [true, false]);

    await panel(page, 'user_caches').locator('.category-fold').click();
    assert.equal(await panel(page, 'user_caches').locator('.file-row').count(), 150);
    await panel(page, 'user_caches').locator('text=Show more (850 left)').click();
    assert.equal(await panel(page, 'user_caches').locator('.file-row').count(), 300);
    await panel(page, 'user_caches').locator('text=Only the 1,000 largest items in this category are listed.').waitFor();

    // One installer ticked by hand: the head is in the mixed state; a click on it ticks the rest.
    await panel(page, 'installers').locator('.category-fold').click();
    assert.match(await panel(page, 'installers').locator('.file-row').first().innerText(), /~\/Downloads\/a\.deb · Not modified for 9 days/);
    await panel(page, 'installers').locator('[aria-label="Select a.deb"]').check();
    const instHead = panel(page, 'installers').locator('[aria-label="Select the whole Installers category"]');
    assert.equal(await instHead.evaluate((e) => e.indeterminate), true);
    await instHead.click();
    assert.equal(await instHead.evaluate((e) => e.indeterminate || !e.checked), false);
    await instHead.click();
    assert.equal(await instHead.isChecked(), false);
    await panel(page, 'installers').locator('[aria-label="Select a.deb"]').check();
    await page.screenshot({ path: `${artifacts}/global-results.png` });

    // The dry run and the move to the Trash send the ticked candidates; the done ones leave their categories.
    const ticked = [...caches.map((c) => c.path), `${HOME}/Downloads/a.deb`];
    const done = [caches[0].path, `${HOME}/Downloads/a.deb`];
    await setAnswer(page, 'simulate_cleanup', {
      result: {
        action: 'trash', allowed: 2, refused: 999, allowedBytes: 4048, allowedFiles: 2,
        items: ticked.map((p) => ({ path: p, allowed: done.includes(p), refusal: done.includes(p) ? null : 'Refused.', risk: null, isDir: true, allocated: 1, files: null, warnings: [] })),
      },
    });
    await setAnswer(page, 'start_cleanup', { result: null });
    await page.click('text=Dry run the cleanup (1,001)');
    const [sim] = await calls(page, 'simulate_cleanup');
    assert.deepEqual(sim.items.map((i) => i.path), ticked);
    await page.locator('.dry-run').waitFor();
    await page.click('.dry-run >> text=Move to the Trash');
    await page.click('.dialog-actions .primary');
    const [cleanup] = await calls(page, 'start_cleanup');
    assert.deepEqual(cleanup.items, done.map((p) => ({ path: p, fingerprint: `fp:${p}` })));
    const results = done.map((p, i) => ({ path: p, outcome: 'done', message: null, allocated: i === 0 ? 2000 : 2048 }));
    await emit(page, 'cleanup', {
      opId: cleanup.opId, kind: 'done',
      report: { action: 'trash', done: 2, skipped: 0, failed: 0, cancelled: false, estimatedBytes: 4048, freedBytes: null, freeBefore: null, freeAfter: null, items: results },
    });
    await page.locator('.cleanup-report').waitFor();
    assert.deepEqual(await figures(page), ['1.4 MiB', '1,001', '1.4 MiB', '999']);
    assert.match(await panel(page, 'installers').locator('.category-total').innerText(), /^1 KiB\n1 item\(s\)$/);
    assert.equal(await page.locator(`[data-path="${done[0]}"]`).count(), 0);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('outside the developer profile, and the custom mode editor', async () => {
    const { page, context, problems } = await open({
      profile: 'general',
      answers: { 'framework:dialog_open': { result: `${HOME}/Work` } },
    });
    await page.click('.mode-card[data-mode="deep"]');
    assert.match(await page.locator('.mode-card[data-mode="deep"]').innerText(), /Adds installers, large archives and old downloads, to be checked\./);
    await page.click('text=Find items to clean');
    const [deep] = await calls(page, 'start_global_scan');
    assert.deepEqual(deep.config.categories, ['user_caches', 'installers', 'archives', 'old_downloads', 'corrupted_dbs']);
    await page.click('text=Stop searching');
    assert.equal((await calls(page, 'cancel_global_scan')).length, 1);

    await page.click('.mode-card[data-mode="custom"]');
    const editor = page.locator('.custom-mode');
    await editor.waitFor();
    assert.deepEqual(await editor.locator('.category-choices .choice').evaluateAll((els) => els.map((e) => e.dataset.category)),
      ['user_caches', 'installers', 'archives', 'old_downloads', 'corrupted_dbs']);
    const checkedBoxes = editor.locator('.category-choices input:checked');
    while (await checkedBoxes.count() > 0) await checkedBoxes.first().uncheck();
    assert.equal(await page.locator('button:has-text("Find items to clean")').isDisabled(), true);

    await editor.locator('text=Add a rule…').click();
    await editor.locator('.rule-row').first().waitFor();
    await editor.locator('text=Add a rule…').click();
    assert.equal(await editor.locator('.rule-row').count(), 2, 'a folder picked twice gives two rules');
    assert.deepEqual((await calls(page, 'framework:dialog_open'))[0], { directory: true, multiple: false, title: 'Folder to search' });
    assert.equal(await page.locator('button:has-text("Find items to clean")').isDisabled(), false);
    await editor.locator('.rule-row').nth(1).locator('[title="Delete the rule"]').click();
    await editor.locator('.rule-row input[type="text"]').fill('js, ts');
    await editor.locator('.filter-grid input').nth(1).fill('-5');

    await editor.locator('text=Save my preferences').click();
    await editor.locator('text=Preferences saved.').waitFor();
    const [saved] = await calls(page, 'save_settings');
    assert.deepEqual(saved.settings.globalCleanup, {
      ...preset([]), downloadAgeDays: 0,
      customRules: [{ folder: `${HOME}/Work`, extensions: ['js', 'ts'], minAgeDays: 180, minSizeMib: 0 }],
    });
    assert.equal(saved.settings.exclusions.length, 0, 'the rest of the settings goes back unchanged');
    await page.click('text=Find items to clean');
    const custom = (await calls(page, 'start_global_scan'))[1];
    assert.deepEqual(custom.config.customRules[0].extensions, ['js', 'ts']);
    await page.screenshot({ path: `${artifacts}/global-custom.png` });
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('the AI assistant\'s opinion on the result: the per-category totals as ticked, consent, the summary', async () => {
    const aiStatus = {
      configured: true, consent: false, provider: 'lmstudio', label: 'LM Studio (local)', model: 'qwen', baseUrl: 'http://localhost:1234/v1',
      needsKey: false, keyHint: null, region: 'local', policy: '', showNames: false,
    };
    const { page, context, problems } = await open({
      answers: {
        ai_status: { result: aiStatus },
        ai_summary_preview: { result: [{ label: 'App caches', items: 2, totalBytes: 3000, checkedBytes: 3000, personal: false, examples: ['c0', 'c1'] }] },
        set_ai_consent: { result: null },
        ai_summarize: {
          result: {
            summary: { overview: 'Mostly caches that come back on their own.', actions: [{ title: 'Empty the caches', detail: 'They are rebuilt.', category: 'App caches' }] },
            model: 'qwen', inputTokens: 10, outputTokens: 5, costUsd: 0,
          },
        },
      },
    });
    await setAnswer(page, 'global_preset', { result: preset(['user_caches', 'installers']) });
    await page.click('text=Find items to clean');
    const [start] = await calls(page, 'start_global_scan');
    const id = start.scanId;
    await emit(page, 'global-scan', { scanId: id, kind: 'started', categories: ['user_caches', 'installers'] });
    await emit(page, 'global-scan', {
      scanId: id, kind: 'category', id: 'user_caches', totalBytes: 3000, truncated: false,
      candidates: [cand(`${HOME}/.cache/c0`, 2000), cand(`${HOME}/.cache/c1`, 1000)],
    });
    const box = page.getByRole('region', { name: 'AI assistant’s opinion on this cleanup' });
    assert.equal(await box.count(), 0, 'no opinion while the search runs');
    await emit(page, 'global-scan', {
      scanId: id, kind: 'category', id: 'installers', totalBytes: 2048, truncated: false,
      candidates: [cand(`${HOME}/Downloads/a.deb`, 2048, { category: 'installers', level: 'personnel', recommended: false })],
    });
    await emit(page, 'global-scan', { scanId: id, kind: 'done' });
    await box.waitFor();

    // One cache unticked by hand: the summary sent is the one of the ticks as they are now.
    await panel(page, 'user_caches').locator('.category-fold').click();
    await panel(page, 'user_caches').locator('[aria-label="Select c1"]').uncheck();
    await box.getByRole('button', { name: 'Summarize with AI' }).click();
    const dialog = page.getByRole('dialog', { name: 'Send the summary to LM Studio (local)?' });
    await dialog.waitFor();
    assert.match(await dialog.locator('pre').innerText(), /"examples": \[\s*"c0",\s*"c1"\s*\]/, 'the preview is the backend\'s');
    const send = dialog.getByRole('button', { name: 'Send' });
    assert.equal(await send.isDisabled(), true, 'nothing is sent before consent');
    await dialog.getByRole('checkbox').check();
    await send.click();
    await box.getByText('Mostly caches that come back on their own.').waitFor();
    assert.match(await box.innerText(), /Empty the caches · App caches\nThey are rebuilt\./);

    const expected = [
      { label: 'App caches', items: 2, totalBytes: 3000, checkedBytes: 2000, personal: false, examples: [`${HOME}/.cache/c0`, `${HOME}/.cache/c1`] },
      { label: 'Installers', items: 1, totalBytes: 2048, checkedBytes: 0, personal: true, examples: [`${HOME}/Downloads/a.deb`] },
    ];
    assert.deepEqual(await calls(page, 'ai_summary_preview'), [{ categories: expected }]);
    assert.deepEqual(await calls(page, 'set_ai_consent'), [{ consent: true }]);
    assert.deepEqual(await calls(page, 'ai_summarize'), [{ categories: expected }]);
    assert.equal((await calls(page, 'start_cleanup')).length + (await calls(page, 'simulate_cleanup')).length, 0, 'advice only');
    assert.equal(await panel(page, 'user_caches').locator('[aria-label="Select c1"]').isChecked(), false, 'the ticks stay as they were');
    await page.screenshot({ path: `${artifacts}/global-ai-summary.png` });

    // Without a configured provider there is no box.
    await setAnswer(page, 'ai_status', { result: { ...aiStatus, configured: false } });
    await page.click('text=Find items to clean');
    const second = (await calls(page, 'start_global_scan'))[1].scanId;
    await emit(page, 'global-scan', { scanId: second, kind: 'started', categories: ['user_caches'] });
    await emit(page, 'global-scan', { scanId: second, kind: 'done' });
    await page.locator('text=Find items to clean').waitFor();
    await page.waitForFunction(() => window.__bridge.calls.filter((c) => c.name === 'ai_status').length === 2);
    assert.equal(await box.count(), 0);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
