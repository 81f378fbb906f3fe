// End-to-end checks of the built interface in headless Chromium, served with the release policy, talking to a
// scripted bridge. Run by `npm run test:e2e` after `npm run build`.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { installBridge } from './bridge.js';
import { artifacts, browser, server, top, useBrowser } from './setup.mjs';


useBrowser();

/**
 * Opens the page in a fresh context. `bridge` is the scripted bridge's configuration, or null for a plain browser.
 * Reduced motion keeps the splash short; `storage` seeds local storage before the page's script runs.
 */
async function open({ bridge = {}, width = 1320, height = 850, motion = 'reduce', storage = {}, locale = 'fr-FR', colorScheme = 'light' } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, reducedMotion: motion, locale, colorScheme });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  page.on('console', (m) => {
    // Failed loads are reported below with their address.
    if (m.type() === 'error' && !/Langue illisible|Failed to load resource/.test(m.text())) problems.push(`console: ${m.text()}`);
  });
  page.on('response', (r) => {
    if (r.status() >= 400 && !r.url().endsWith('/favicon.ico')) problems.push(`${r.status()} ${r.url()}`);
  });
  await page.addInitScript((s) => {
    for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
  }, storage);
  if (bridge) await page.addInitScript(installBridge, bridge);
  await page.goto(server.url);
  return { page, context, problems };
}

async function shellReady(page) {
  await page.locator('.sidebar').waitFor();
  await page.locator('.splash').waitFor({ state: 'detached' });
}

const calls = (page) => page.evaluate(() => window.__bridge.calls.map((c) => ({ name: c.name, args: c.args })));
const names = async (page) => (await calls(page)).map((c) => c.name);
const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__bridge.emit(e, p), [event, payload]);
const setAnswer = (page, name, answer) => page.evaluate(([n, a]) => window.__bridge.set(n, a), [name, answer]);
const text = (page, sel) => page.locator(sel).first().innerText();

describe('boot and splash', () => {
  test('the three boot calls go first, in order, then one app_ready', async () => {
    const { page, context, problems } = await open();
    await shellReady(page);
    await page.waitForTimeout(300);
    const list = await names(page);
    assert.deepEqual(list.slice(0, 3), ['platform_info', 'get_language', 'get_profile']);
    assert.equal(list.filter((n) => n === 'app_ready').length, 1);
    assert.ok(list.indexOf('app_ready') > 2);
    assert.equal(await page.getAttribute('html', 'lang'), 'fr');
    assert.match(await text(page, '.status'), /LOCAL · LINUX/);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a slow boot keeps the splash waiting in the mark phase, then it runs out', async () => {
    const { page, context } = await open({ bridge: { answers: { get_profile: { delay: 1500, result: { choice: '', resolved: 'general', signals: [] } } } } });
    const splash = page.locator('.splash');
    await page.waitForFunction(() => document.querySelector('.splash')?.classList.contains('wait'));
    assert.equal(await splash.evaluate((e) => e.classList.contains('name')), false);
    assert.equal(await page.locator('.sidebar').count(), 0);
    await page.waitForFunction(() => document.querySelector('.splash')?.classList.contains('name'));
    await shellReady(page);
    // Everyday profile: no developer tools entry.
    assert.equal(await page.locator('[data-section="devtools"]').count(), 0);
    await context.close();
  });

  test('a failing language call leaves the page in French and still boots', async () => {
    const { page, context } = await open({ bridge: { answers: { get_language: { error: 'lecture impossible' } } } });
    await shellReady(page);
    assert.equal(await text(page, '.nav-button.selected'), 'Tableau de bord');
    await context.close();
  });

  test('outside the application window nothing is called, the platform reads as macOS and the splash still runs', async () => {
    const { page, context, problems } = await open({ bridge: null, locale: 'en-US' });
    await shellReady(page);
    assert.match(await text(page, '.status'), /LOCAL · MACOS/);
    assert.equal(await page.getAttribute('html', 'lang'), 'en');
    assert.ok(await page.locator('[data-section="apps"]').count() === 1);
    assert.match(await text(page, '.update-button'), /Version 0\.9\.0/);
    await page.click('[data-section="analysis"]');
    await page.click('text=Choose a folder…');
    await page.locator('.alert').waitFor();
    assert.match(await text(page, '.alert'), /unavailable/);
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe('shell navigation', () => {
  test('every section shows its heading, tabs are remembered, the drawer opens and closes', async () => {
    const { page, context, problems } = await open();
    await shellReady(page);
    const sections = await page.locator('.nav-button').evaluateAll((els) => els.map((e) => e.getAttribute('data-section')));
    assert.deepEqual(sections, ['overview', 'analysis', 'search', 'global', 'duplicates', 'free', 'disks', 'startup', 'devtools', 'history', 'settings']);
    for (const id of sections) {
      await page.click(`[data-section="${id}"]`);
      const label = await text(page, '.nav-button.selected');
      assert.equal(await page.locator('.nav-button.selected').getAttribute('aria-current'), 'page');
      const crumbs = await text(page, '.breadcrumbs');
      assert.ok(crumbs.startsWith(`Zembrol\n/\n${label}`) || crumbs.startsWith(`Zembrol/${label}`) || crumbs.includes(label), crumbs);
      assert.equal(await page.locator('.content h1').count(), 1, id);
    }
    await page.click('[data-section="analysis"]');
    assert.deepEqual(await page.locator('.section-tabs [role="tab"]').allInnerTexts(), ['Mesurer', 'Explorateur', 'Fichiers volumineux']);
    await page.click('.section-tabs >> text=Explorateur');
    assert.match(await text(page, '.breadcrumbs'), /Analyse\s*\/\s*Explorateur/);
    await page.click('[data-section="overview"]');
    await page.click('[data-section="analysis"]');
    assert.equal(await text(page, '.section-tabs [aria-selected="true"]'), 'Explorateur');
    await page.click('[data-section="history"]');
    assert.deepEqual(await page.locator('.section-tabs [role="tab"]').allInnerTexts(), ['Journal', 'Restaurer']);

    assert.match(await text(page, '.refresh'), /Sélection · 0$/);
    await page.click('.refresh');
    assert.equal(await page.getAttribute('.refresh', 'aria-expanded'), 'true');
    await page.locator('.drawer[role="dialog"]').waitFor();
    await page.click('.drawer-close');
    assert.equal(await page.locator('.drawer').count(), 0);
    await page.click('.refresh');
    await page.mouse.click(50, 400); // the backdrop covers the sidebar too
    assert.equal(await page.locator('.drawer').count(), 0);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('trash-open returns to the dashboard and asks the bin panel to empty', async () => {
    const { page, context } = await open();
    await shellReady(page);
    await page.click('[data-section="settings"]');
    await page.evaluate(() => window.addEventListener('zembrol-empty-trash', () => (window.__emptyAsked = true)));
    await emit(page, 'trash-open', null);
    await page.waitForFunction(() => window.__emptyAsked === true);
    assert.equal(await text(page, '.nav-button.selected'), 'Tableau de bord');
    await context.close();
  });
});

describe('language and themes', () => {
  test('switching the language saves the choice and reloads the page in English', async () => {
    const { page, context } = await open();
    await shellReady(page);
    await page.screenshot({ path: `${artifacts}/shell-fr.png` });
    await page.click('[data-section="settings"]');
    await page.click('[role="radio"]:has-text("English")');
    await page.waitForFunction(() => document.documentElement.lang === 'en');
    await shellReady(page);
    assert.equal(await text(page, '.nav-button.selected'), 'Dashboard');
    assert.match(await text(page, '.footer'), /Processed locally/);
    await page.screenshot({ path: `${artifacts}/shell-en.png` });
    await page.click('[data-section="settings"]');
    await page.screenshot({ path: `${artifacts}/settings-en.png`, fullPage: true });
    // The scripted backend keeps the saved choice across the reload, as settings.json would.
    assert.equal(await page.evaluate(() => sessionStorage.getItem('bridge-language')), 'en');
    assert.deepEqual((await names(page)).slice(0, 3), ['platform_info', 'get_language', 'get_profile']);
    await context.close();
  });

  test('a refused language change is shown and the options come back', async () => {
    const { page, context } = await open({ bridge: { answers: { set_language: { error: 'Écriture impossible' } } } });
    await shellReady(page);
    await page.click('[data-section="settings"]');
    await page.click('[role="radio"]:has-text("English")');
    await page.locator('#display .alert').waitFor();
    assert.equal(await text(page, '#display .alert'), 'Changement de langue impossible : Écriture impossible');
    assert.equal(await page.locator('[role="radio"]:has-text("English")').isEnabled(), true);
    await context.close();
  });

  test('light and dark themes switch without reload; the sidebar looks the same in both', async () => {
    const { page, context } = await open({ colorScheme: 'dark' });
    await shellReady(page);
    const look = () => page.evaluate(() => ({
      theme: document.documentElement.dataset.theme,
      body: getComputedStyle(document.body).backgroundColor,
      sidebar: getComputedStyle(document.querySelector('.sidebar')).backgroundColor,
      topbar: getComputedStyle(document.querySelector('.topbar')).backgroundColor,
      scheme: getComputedStyle(document.documentElement).colorScheme,
    }));
    assert.equal((await look()).theme, 'dark', 'auto follows the system at start');
    await page.click('[data-section="settings"]');
    await page.click('[role="radio"]:has-text("Clair")');
    const light = await look();
    assert.deepEqual(light, { theme: 'light', body: 'rgb(244, 247, 247)', sidebar: 'rgb(16, 44, 50)', topbar: 'rgb(255, 255, 255)', scheme: 'light' });
    await page.click('[role="radio"]:has-text("Sombre")');
    const dark = await look();
    assert.deepEqual(dark, { theme: 'dark', body: 'rgb(15, 26, 28)', sidebar: 'rgb(16, 44, 50)', topbar: 'rgb(19, 34, 37)', scheme: 'dark' });
    await page.screenshot({ path: `${artifacts}/settings-dark.png` });
    assert.equal(await page.evaluate(() => localStorage.getItem('zembrol-theme')), 'dark');
    await page.click('[role="radio"]:has-text("Automatique (comme Linux)")');
    assert.equal((await look()).theme, 'dark');
    await page.emulateMedia({ colorScheme: 'light' });
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
    assert.equal(await page.evaluate(() => performance.getEntriesByType('navigation').length), 1);
    await context.close();
  });
});

describe('layout', () => {
  test('at the 980 px minimum width nothing overflows and the navigation keeps its labels', async () => {
    const { page, context } = await open({ width: 980, height: 650 });
    await shellReady(page);
    for (const id of ['overview', 'analysis', 'settings']) {
      await page.click(`[data-section="${id}"]`);
      const m = await page.evaluate(() => ({
        scroll: document.documentElement.scrollWidth,
        sidebar: document.querySelector('.sidebar').getBoundingClientRect().width,
        label: getComputedStyle(document.querySelector('.nav-label')).display,
      }));
      assert.ok(m.scroll <= 980, `${id}: page is ${m.scroll} px wide`);
      assert.equal(m.sidebar, 225);
      assert.notEqual(m.label, 'none');
    }
    await page.screenshot({ path: `${artifacts}/settings-980.png` });
    await context.close();
  });
});

describe('jobs', () => {
  test('events of a cancelled scan are ignored once a new one runs', async () => {
    const { page, context } = await open({ bridge: { answers: { 'framework:dialog_open': { result: '/home/ana/Projets' } } } });
    await shellReady(page);
    await page.click('[data-section="analysis"]');
    await page.click('text=Choisir un dossier…');
    await page.locator('.status-pill').waitFor();
    assert.match(await text(page, '.progress'), /Analyse de ~\/Projets/);
    await page.click('text=Arrêter l’analyse');
    await page.locator('.status').waitFor();
    await page.click('text=Choisir un dossier…');
    await page.locator('.status-pill').waitFor();
    const starts = (await calls(page)).filter((c) => c.name === 'start_tree_scan').map((c) => c.args);
    assert.equal(starts.length, 2);
    assert.ok((await names(page)).includes('cancel_tree_scan'));
    const [first, second] = starts.map((a) => a.scanId);
    assert.ok(second > first);
    assert.equal(starts[1].root, '/home/ana/Projets');

    const summary = { root: '/home/ana/Projets', stats: { allocated: 1, logical: 1, files: 1, dirs: 1, denied: 0, cloudOnly: 0 }, extensions: [], finishedUnix: 1, durationMs: 1 };
    await emit(page, 'tree-scan', { scanId: first, kind: 'progress', progress: { files: 999, allocated: 5, current: '/old' } });
    await emit(page, 'tree-scan', { scanId: first, kind: 'done', summary });
    await page.waitForTimeout(100);
    assert.equal(await page.locator('.status-pill').count(), 1, 'the old scan\'s end does not end the new one');
    assert.doesNotMatch(await text(page, '.progress'), /999/);
    await emit(page, 'tree-scan', { scanId: second, kind: 'progress', progress: { files: 42, allocated: 2048, current: '/home/ana/Projets/a' } });
    await page.waitForFunction(() => /42 fichiers · 2 Kio/.test(document.querySelector('.progress')?.textContent ?? ''));
    await emit(page, 'tree-scan', { scanId: second, kind: 'done', summary });
    await page.locator('.status').waitFor();
    assert.equal(await page.locator('.progress').count(), 0);
    await context.close();
  });

  test('a refused scan start shows the backend text as is', async () => {
    const { page, context } = await open({ bridge: { answers: {
      'framework:dialog_open': { result: '/home/ana' },
      start_tree_scan: { error: 'Dossier introuvable : /home/ana' },
    } } });
    await shellReady(page);
    await page.click('[data-section="analysis"]');
    await page.click('text=Choisir un dossier…');
    await page.locator('.alert').waitFor();
    assert.equal(await text(page, '.alert'), 'Dossier introuvable : /home/ana');
    assert.equal(await page.locator('.status-pill').count(), 0);
    await context.close();
  });
});

describe('updater', () => {
  const update = { version: '0.9.1', date: '2025-01-01', body: 'Corrections\nAnalyse plus rapide' };

  test('an automatic check finds an update; install shows progress, then restart relaunches', async () => {
    const { page, context } = await open({ bridge: { answers: {
      'framework:updater_check': { result: update },
      'framework:updater_install': { result: null, progress: [{ downloaded: 250, total: 1000 }, { downloaded: 500, total: 1000 }], step: 400 },
    } } });
    await shellReady(page);
    await page.locator('.update-banner').waitFor();
    assert.match(await text(page, '.update-banner'), /Zembrol 0\.9\.1 est disponible/);
    assert.match(await text(page, '.update-banner small'), /Corrections\nAnalyse plus rapide/);
    assert.match(await text(page, '.update-button'), /Mettre à jour\nVersion 0\.9\.1 disponible/);
    assert.ok(Number(await page.evaluate(() => localStorage.getItem('zembrol-last-update-check'))) > 0);
    await page.click('.update-banner >> text=Installer');
    await page.waitForFunction(() => /25 %|50 %/.test(document.querySelector('.update-button')?.textContent ?? ''));
    assert.match(await text(page, '.update-banner'), /Téléchargement… \d+ octets sur 1\s000 octets \((25|50) %\)/);
    await page.locator('.update-banner >> text=Redémarrer maintenant').waitFor();
    assert.match(await text(page, '.update-button'), /Redémarrer\npour terminer la mise à jour/);
    await page.click('.update-banner >> text=Redémarrer maintenant');
    await page.waitForFunction(() => window.__bridge.calls.some((c) => c.name === 'framework:relaunch'));
    await context.close();
  });

  test('a recent check means no check at start; a failed manual check, then an up-to-date one', async () => {
    const { page, context } = await open({
      storage: { 'zembrol-last-update-check': String(Date.now() - 23 * 3600 * 1000) },
      bridge: { answers: { 'framework:updater_check': { error: 'Flux injoignable' } } },
    });
    await shellReady(page);
    await page.waitForTimeout(200);
    assert.ok(!(await names(page)).includes('framework:updater_check'));
    assert.match(await text(page, '.update-button'), /Version 0\.9\.0\nVérifier les mises à jour/);
    await page.click('.update-button');
    await page.waitForFunction(() => document.querySelector('.update-button')?.classList.contains('err'));
    assert.equal(await page.getAttribute('.update-button', 'title'), 'Flux injoignable');
    await page.click('[data-section="settings"]');
    assert.equal(await text(page, '#updates .update-status'), 'Recherche impossible : Flux injoignable');
    await setAnswer(page, 'framework:updater_check', { result: null });
    await page.click('#updates >> text=Rechercher maintenant');
    await page.waitForFunction(() => /Zembrol est à jour/.test(document.querySelector('.update-button')?.textContent ?? ''));
    assert.equal(await text(page, '#updates .update-status'), 'Vous utilisez la dernière version.');
    await page.waitForFunction(() => /Vérifier les mises à jour/.test(document.querySelector('.update-button')?.textContent ?? ''), null, { timeout: 6000 });
    await page.click('#updates input[type="checkbox"]');
    assert.equal(await page.evaluate(() => localStorage.getItem('zembrol-auto-update')), 'off');
    await context.close();
  });

  test('a download without an announced size shows the bytes received and a 5 % strip', async () => {
    const { page, context } = await open({ bridge: { answers: {
      'framework:updater_check': { result: update },
      'framework:updater_install': { result: null, progress: [{ downloaded: 3072, total: null }], step: 100, after: 1500 },
    } } });
    await shellReady(page);
    await page.locator('.update-banner').waitFor();
    await page.click('.update-button');
    await page.waitForFunction(() => /3 Kio/.test(document.querySelector('.update-button')?.textContent ?? ''));
    assert.equal(await page.locator('.update-progress span').evaluate((e) => e.style.width), '5%');
    await context.close();
  });

  test('a managed installation never checks, even when the tray asks', async () => {
    const { page, context } = await open({ bridge: { answers: {
      platform_info: { result: { os: 'linux', home: '/home/ana', separator: '/', fileManager: 'x', apps: false, snapshots: false, managed: true } },
      'framework:updater_check': { result: update },
    } } });
    await shellReady(page);
    assert.match(await text(page, '.update-button'), /Mises à jour gérées par l’administrateur/);
    assert.equal(await page.locator('.update-button').isDisabled(), true);
    await emit(page, 'check-updates', null);
    await page.click('[data-section="settings"]');
    assert.match(await text(page, '#updates'), /Installation gérée par votre administrateur/);
    assert.equal(await page.locator('#updates button').count(), 0);
    await page.waitForTimeout(200);
    assert.ok(!(await names(page)).includes('framework:updater_check'));
    await context.close();
  });

  test('the tray\'s check-updates event runs a visible check', async () => {
    const { page, context } = await open({
      storage: { 'zembrol-auto-update': 'off' },
      bridge: { answers: { 'framework:updater_check': { result: update } } },
    });
    await shellReady(page);
    await page.waitForTimeout(200);
    assert.ok(!(await names(page)).includes('framework:updater_check'), 'automatic check is off');
    await emit(page, 'check-updates', null);
    await page.locator('.update-banner').waitFor();
    await page.click('.update-banner [aria-label="Plus tard"]');
    assert.equal(await page.locator('.update-banner').count(), 0);
    assert.match(await text(page, '.update-button'), /Mettre à jour/);
    await context.close();
  });
});

describe('settings', () => {
  test('exclusions are added through the folder dialog, de-duplicated, and removed', async () => {
    const { page, context } = await open({ bridge: { answers: {
      get_settings: { result: { exclusions: ['/home/ana/Photos'] } },
      'framework:dialog_open': { result: '/home/ana/Photos' },
    } } });
    await shellReady(page);
    await page.click('[data-section="settings"]');
    await page.locator('#exclusions .folder-row').waitFor();
    assert.match(await text(page, '#exclusions .folder-row'), /Photos\n~\/Photos/);
    await page.click('text=Ajouter un dossier…');
    await page.waitForFunction(() => window.__bridge.calls.some((c) => c.name === 'set_exclusions'));
    assert.equal(await page.locator('#exclusions .folder-row').count(), 1);
    await page.click('#exclusions [title="Ne plus exclure"]');
    await page.locator('#exclusions .empty').waitFor();
    const sets = (await calls(page)).filter((c) => c.name === 'set_exclusions').map((c) => c.args);
    assert.deepEqual(sets, [{ paths: ['/home/ana/Photos', '/home/ana/Photos'] }, { paths: [] }]);
    const dialog = (await calls(page)).find((c) => c.name === 'framework:dialog_open').args;
    assert.deepEqual(dialog, { directory: true, multiple: false, title: 'Dossier à exclure des nettoyages' });
    await context.close();
  });

  test('history export proposes the file name and reports the count', async () => {
    const { page, context } = await open({ bridge: { answers: {
      'framework:dialog_save': { result: '/home/ana/zembrol-historique.CSV' },
      export_history: { result: 12 },
    } } });
    await shellReady(page);
    await page.click('[data-section="settings"]');
    await page.click('text=Exporter en CSV…');
    await page.locator('#data .inline-message').waitFor();
    assert.equal(await text(page, '#data .inline-message'), '12 opération(s) exportée(s) dans ~/zembrol-historique.CSV.');
    const save = (await calls(page)).find((c) => c.name === 'framework:dialog_save').args;
    assert.deepEqual(save, { defaultPath: 'zembrol-historique.csv', filters: [{ name: 'CSV', extensions: ['csv'] }], title: 'Exporter l’historique' });
    await context.close();
  });
});
