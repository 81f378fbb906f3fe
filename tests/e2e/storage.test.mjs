// End-to-end checks of the storage screens (Measure, treemap, Explorer, properties, large files, search,
// duplicates) in headless Chromium against the built interface and the scripted bridge. Folder listings and
// properties are answered per path by a small table installed next to the bridge.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { installBridge } from './bridge.js';
import { artifacts, browser, server, top, useBrowser } from './setup.mjs';

const MIB = 1048576;
const GIB = 1024 * MIB;

useBrowser();

const risk = (level, reason = '') => ({ level, reason });
function entry(path, over = {}) {
  const name = path.split('/').pop();
  const dot = name.lastIndexOf('.');
  const kind = over.kind ?? 'file';
  return {
    name, path, kind, allocated: 0, logical: 0, files: null, dirs: null, denied: 0, cloudOnly: false,
    hidden: name.startsWith('.'), extension: kind === 'file' && dot > 0 ? name.slice(dot + 1).toLowerCase() : '',
    modifiedUnix: 1_700_000_000, createdUnix: 1_690_000_000, risk: risk('personnel', 'Donnée personnelle'),
    fingerprint: `0:${path.length}:1:2`, symlinkTarget: null, ...over,
  };
}
const dir = (path, allocated, over = {}) => entry(path, { kind: 'dir', allocated, logical: allocated, files: 120, dirs: 8, ...over });
const fileOf = (path, allocated, over = {}) => entry(path, { allocated, logical: allocated, ...over });

const HOME = '/home/ana';
const homeEntries = [
  dir(`${HOME}/Documents`, 3 * GIB, { files: 1200 }),
  dir(`${HOME}/Vidéos`, 5 * GIB),
  dir(`${HOME}/Projets`, 1 * GIB),
  fileOf(`${HOME}/ubuntu.iso`, 700 * MIB),
  fileOf(`${HOME}/notes.txt`, 12_000),
  dir(`${HOME}/.cache`, 400 * MIB, { risk: risk('cache', 'Cache reconstructible') }),
  dir(`${HOME}/Système`, 2 * GIB, { risk: risk('protege', 'Dossier du système') }),
];
const videos = [
  fileOf(`${HOME}/Vidéos/film.mkv`, 3 * GIB),
  fileOf(`${HOME}/Vidéos/clip.mp4`, 1 * GIB),
  fileOf(`${HOME}/Vidéos/bande-annonce.mov`, 1 * GIB),
];
const documents = [fileOf(`${HOME}/Documents/rapport-2024.pdf`, 2 * GIB), fileOf(`${HOME}/Documents/budget.xlsx`, 1 * GIB),
  fileOf(`${HOME}/Documents/compte-rendu-2024.odt`, 80 * MIB)];
const listing = (path, entries, over = {}) => ({ path, parent: path === '/' ? null : path.split('/').slice(0, -1).join('/') || '/', entries, measured: true, unreadable: 0, risk: risk('personnel'), ...over });
const summary = {
  root: HOME,
  stats: { allocated: 12 * GIB, logical: 13 * GIB, files: 4_210, dirs: 310, denied: 3, cloudOnly: 0 },
  extensions: [
    { extension: 'mkv', files: 1, allocated: 3 * GIB }, { extension: 'pdf', files: 40, allocated: 2 * GIB },
    { extension: 'iso', files: 1, allocated: 700 * MIB }, { extension: '', files: 90, allocated: 300 * MIB },
  ],
  largeFiles: 5,
  finishedUnix: 1_700_000_500,
  durationMs: 4_250,
};
const locations = [
  { key: 'home', name: 'Dossier personnel', path: HOME, kind: 'home', exists: true, disk: { totalBytes: 500 * GIB, usedBytes: 200 * GIB, availableBytes: 300 * GIB } },
  { key: 'documents', name: 'Documents', path: `${HOME}/Documents`, kind: 'personal', exists: true, disk: null },
  { key: 'icloud', name: 'Nuage', path: `${HOME}/Nuage`, kind: 'cloud', exists: false, disk: null },
];
const properties = (e) => ({ ...e, accessedUnix: null, mode: 'rwxr-xr-x', hardLinks: 1, readable: true });

/** Answers list_directory and properties per path; `generate` makes a listing of n files inside the page. */
function installTables(t) {
  const big = {};
  const listingOf = (path) => {
    if (t.generate && path === t.generate.path) {
      if (!big.value) {
        const entries = [];
        for (let i = 0; i < t.generate.count; i++) {
          const name = `fichier-${String(i).padStart(6, '0')}.bin`;
          entries.push({
            name, path: `${path}/${name}`, kind: 'file', allocated: (i * 7919) % 1000003, logical: 1, files: null, dirs: null,
            denied: 0, cloudOnly: false, hidden: false, extension: 'bin', modifiedUnix: 1_600_000_000 + i, createdUnix: null,
            risk: { level: i % 13 === 0 ? 'cache' : 'personnel', reason: '' }, fingerprint: `0:${i}:1:1`, symlinkTarget: null,
          });
        }
        big.value = { path, parent: '/home/ana', entries, measured: true, unreadable: 0, risk: { level: 'personnel', reason: '' } };
      }
      return big.value;
    }
    return t.listings[path];
  };
  const inner = window.__ZEMBROL__.invoke;
  window.__ZEMBROL__.invoke = async (name, args) => {
    if (name === 'list_directory' || name === 'properties') {
      window.__bridge.calls.push({ name, args: JSON.parse(JSON.stringify(args)), at: Date.now() });
      await new Promise((r) => setTimeout(r, 5));
      if (name === 'list_directory') {
        const l = listingOf(args.path);
        if (!l) throw `${args.path} : dossier introuvable`;
        if (t.generate && args.path === t.generate.path) window.__listedAt = performance.now();
        return l;
      }
      const p = t.properties[args.path];
      if (!p) throw 'introuvable';
      return p;
    }
    return inner(name, args);
  };
  // The first drawn row of the generated listing, timed at the frame that paints it.
  new MutationObserver(() => {
    if (window.__paintedAt || !window.__listedAt) return;
    if (document.querySelector('.file-row[data-path$=".bin"]')) {
      const seen = performance.now();
      requestAnimationFrame(() => requestAnimationFrame(() => (window.__paintedAt = performance.now(), window.__seenAt = seen)));
    }
  }).observe(document, { childList: true, subtree: true });
}

const tables = {
  listings: {
    [HOME]: listing(HOME, homeEntries),
    [`${HOME}/Vidéos`]: listing(`${HOME}/Vidéos`, videos),
    [`${HOME}/Documents`]: listing(`${HOME}/Documents`, documents),
    [`${HOME}/Projets`]: listing(`${HOME}/Projets`, []),
    [`${HOME}/Système`]: listing(`${HOME}/Système`, []),
    [`${HOME}/.cache`]: listing(`${HOME}/.cache`, []),
  },
  properties: Object.fromEntries([...homeEntries, ...videos, ...documents].map((e) => [e.path, properties(e)])),
};

async function open({ answers = {}, lang = 'fr', colorScheme = 'light', width = 1320, height = 850, extra = {} } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, reducedMotion: 'reduce', locale: lang === 'en' ? 'en-US' : 'fr-FR', colorScheme });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error' && !/Failed to load resource/.test(m.text())) problems.push(`console: ${m.text()}`);
  });
  const bridge = {
    systemLanguage: lang,
    answers: {
      tree_summary: { result: summary },
      list_locations: { result: locations },
      quick_look: { result: null },
      reveal_in_file_manager: { result: null },
      large_files: { result: [videos[0], documents[0], videos[1], fileOf(`${HOME}/ubuntu.iso`, 700 * MIB)] },
      run_search: { result: { root: HOME, hits: [{ ...documents[0], activityUnix: 1_700_000_000, note: null }], truncated: false } },
      cancel_search: { result: null },
      start_duplicates: { result: null },
      cancel_duplicates: { result: null },
      ...answers,
    },
  };
  await page.addInitScript(installBridge, bridge);
  await page.addInitScript(installTables, { ...tables, ...extra });
  await page.goto(server.url);
  await page.locator('.sidebar').waitFor();
  await page.locator('.splash').waitFor({ state: 'detached' });
  return { page, context, problems };
}

const calls = (page, name) => page.evaluate((n) => window.__bridge.calls.filter((c) => c.name === n).map((c) => c.args), name);
const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__bridge.emit(e, p), [event, payload]);
const rowPaths = (page) => page.locator('.explorer-main .file-row[data-path]').evaluateAll((els) => els.map((e) => e.getAttribute('data-path').split('/').pop()));
const focusedRow = (page) => page.locator('.file-row.focused').getAttribute('data-path');

async function openExplorer(page, lang = 'fr') {
  await page.click('[data-section="analysis"]');
  await page.click(`.section-tabs >> text=${lang === 'en' ? 'Explorer' : 'Explorateur'}`);
  await page.locator('.explorer-main .file-row[data-path]').first().waitFor();
}

describe('Measure', () => {
  test('a chosen folder is scanned; the result shows figures, the heaviest folders and the breakdown; a folder row opens the explorer', async () => {
    const { page, context, problems } = await open({
      answers: { tree_summary: { result: null }, 'framework:dialog_open': { result: HOME } },
    });
    await page.click('[data-section="analysis"]');
    assert.match(await page.locator('.empty').innerText(), /Choisissez un emplacement/);
    assert.deepEqual(await page.locator('.location-tile').evaluateAll((els) => els.map((e) => e.disabled)), [false, false, true]);
    assert.match(await page.locator('.location-tile').nth(0).innerText(), /300 Gio libres sur 500 Gio/);
    assert.match(await page.locator('.location-tile').nth(2).innerText(), /Absent/);
    await page.click('text=Choisir un dossier…');
    await page.locator('.progress').waitFor();
    const [start] = await calls(page, 'start_tree_scan');
    assert.equal(start.root, HOME);
    await emit(page, 'tree-scan', { kind: 'progress', scanId: start.scanId - 1, progress: { files: 999, allocated: 1, current: '/x' } });
    await emit(page, 'tree-scan', { kind: 'progress', scanId: start.scanId, progress: { files: 4200, allocated: 12 * GIB, current: `${HOME}/Vidéos` } });
    await page.waitForFunction(() => /4\s200 fichiers · 12 Gio/.test(document.querySelector('.progress')?.textContent ?? ''));
    assert.match(await page.locator('.progress').innerText(), /~\/Vidéos/);
    await emit(page, 'tree-scan', { kind: 'done', scanId: start.scanId, summary });
    await page.locator('.scan-result').waitFor();
    const result = await page.locator('.scan-result').innerText();
    assert.match(result, /Résultat · ~/);
    assert.match(result, /4\s520 fichiers et dossiers en 4,3 s/);
    assert.match(result, /3 élément\(s\) inaccessible\(s\)/);
    assert.match(result, /Les liens physiques sont comptés une fois\./);
    assert.doesNotMatch(result, /uniquement dans le cloud/);
    await page.locator('.bar-row').first().waitFor();
    const bars = await page.locator('.two-col .bar-row .bar-name').allInnerTexts();
    assert.deepEqual(bars, ['Vidéos', 'Documents', 'Système', 'Projets', 'ubuntu.iso', '.cache', 'notes.txt']);
    assert.deepEqual(await page.locator('.donut-label').allInnerTexts(), ['.mkv', '.pdf', '.iso', 'Sans extension']);
    await page.screenshot({ path: `${artifacts}/measure-fr-light.png`, fullPage: true });
    await page.click('.two-col .bar-row >> text=Vidéos');
    await page.locator('.explorer-main .file-row[data-path]').first().waitFor();
    assert.deepEqual(await rowPaths(page), ['film.mkv', 'bande-annonce.mov', 'clip.mp4']);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('in English and the dark theme, the map shows tiles, nested children and the legend', async () => {
    const { page, context, problems } = await open({ lang: 'en', colorScheme: 'dark' });
    await page.click('[data-section="analysis"]');
    await page.locator('.scan-result').waitFor();
    assert.match(await page.locator('.scan-result').innerText(), /Scanned on .*: 4,520 files and folders in 4.3 s/);
    await page.screenshot({ path: `${artifacts}/measure-en-dark.png`, fullPage: true });
    await page.click('text=Explore');
    await openExplorer(page, 'en');
    // The dashboard's disk map fetched its own children before: only the explorer's fetches count here.
    const videos = async () => (await calls(page, 'list_directory')).filter((a) => a.path.endsWith('Vidéos')).length;
    const before = await videos();
    await page.click('[aria-label="Size map"]');
    await page.locator('.treemap .tile').first().waitFor();
    // The largest folders (at least 4 % of the listing) have their children fetched and drawn inside them.
    await page.locator('.tile.nested .tile-child').first().waitFor();
    const tiles = await page.locator('.treemap > .tile').evaluateAll((els) => els.map((e) => e.getAttribute('data-key').split('/').pop()));
    assert.deepEqual(tiles, ['Vidéos', 'Documents', 'Système', 'Projets', 'ubuntu.iso', '.cache', 'notes.txt']);
    const nested = await page.locator('.tile.nested').evaluateAll((els) => els.map((e) => e.getAttribute('data-key').split('/').pop()));
    assert.ok(nested.includes('Vidéos') && nested.includes('Documents'), nested.join());
    const legend = await page.locator('.legend-item').allInnerTexts();
    assert.ok(legend[0].startsWith('Videos'), legend.join(' | '));
    assert.ok(legend.some((l) => l.startsWith('System and protected')));
    // Space on a tile selects it without opening a preview; Enter on a child selects the child, not its folder.
    await page.locator('.tile[data-key$="/ubuntu.iso"]').focus();
    await page.keyboard.press('Space');
    await page.locator('.tile.selected[data-key$="/ubuntu.iso"]').waitFor();
    await page.locator('.properties h2').waitFor();
    assert.equal(await page.locator('.properties h2').innerText(), 'ubuntu.iso');
    assert.deepEqual(await calls(page, 'quick_look'), []);
    await page.locator('.tile-child[data-key$="/film.mkv"]').focus();
    await page.keyboard.press('Enter');
    await page.locator('.tile-child.selected[data-key$="/film.mkv"]').waitFor();
    assert.equal(await videos(), before + 1);
    await page.screenshot({ path: `${artifacts}/treemap-en-dark.png`, fullPage: true });
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe('Explorer', () => {
  test('open a folder, sort (Risk sorts by type), open properties, and the right-click menu', async () => {
    const { page, context, problems } = await open();
    await openExplorer(page);
    assert.deepEqual(await rowPaths(page), ['Vidéos', 'Documents', 'Système', 'Projets', 'ubuntu.iso', '.cache', 'notes.txt']);
    await page.click('[data-sort="type"]');
    assert.match(await page.locator('[data-sort="type"]').innerText(), /Risque ↓/);
    assert.deepEqual(await rowPaths(page), ['notes.txt', 'ubuntu.iso', '.cache', 'Documents', 'Projets', 'Système', 'Vidéos']);
    await page.click('[data-sort="type"]');
    assert.deepEqual(await rowPaths(page), ['.cache', 'Documents', 'Projets', 'Système', 'Vidéos', 'ubuntu.iso', 'notes.txt']);
    await page.click('[data-sort="name"]');
    assert.deepEqual(await rowPaths(page), ['.cache', 'Documents', 'notes.txt', 'Projets', 'Système', 'ubuntu.iso', 'Vidéos']);
    await page.fill('.filter-field input', '.ISO');
    assert.deepEqual(await rowPaths(page), ['ubuntu.iso']);
    assert.match(await page.locator('.toolbar-count').innerText(), /1 éléments · 700 Mio/);
    await page.fill('.filter-field input', '');
    await page.dblclick('.file-row[data-path$="/Documents"]');
    await page.locator('.file-row[data-path$="/rapport-2024.pdf"]').waitFor();
    // Opening by a double-click leaves no text selected in the new listing, and a long name is shown
    // whole while its column has room for it.
    assert.equal(await page.evaluate(() => getSelection().toString()), '');
    const name = await page.locator('.file-row[data-path$="/compte-rendu-2024.odt"] .name-text').evaluate((e) => [e.scrollWidth, e.clientWidth]);
    assert.ok(name[0] <= name[1], `the name needs ${name[0]} px and has ${name[1]}`);
    assert.match(await page.locator('.path-bar').innerText(), /Système de fichiers.*home.*ana.*Documents/s);
    await page.click('.file-row[data-path$="/rapport-2024.pdf"]');
    await page.locator('.properties h2').waitFor();
    const side = await page.locator('.explorer-side').innerText();
    assert.match(side, /Fichier \.pdf/);
    assert.match(side, /Espace occupé\s+2 Gio/);
    assert.match(side, /Dernier accès\s+Inconnue \(indicatif\)/);
    assert.match(side, /rwxr-xr-x · lisible/);
    assert.doesNotMatch(side, /Liens physiques/);
    // Going up focuses the folder just left.
    await page.keyboard.press('Backspace');
    await page.waitForFunction(() => document.querySelector('.file-row.focused')?.getAttribute('data-path')?.endsWith('/Documents'));
    await page.screenshot({ path: `${artifacts}/explorer-fr-light.png`, fullPage: true });
    // Right-click near the bottom-right corner: the menu stays inside the window.
    const row = page.locator('.file-row[data-path$="/Documents"]');
    await row.click({ button: 'right', position: { x: 5, y: 5 } });
    await page.locator('.context-menu').waitFor();
    const labels = await page.locator('.context-menu .menu-label').allInnerTexts();
    assert.deepEqual(labels, ['Ouvrir', 'Analyser ce dossier', 'Afficher dans le gestionnaire de fichiers', 'Aperçu rapide',
      'Expliquer avec Claude…', 'Exclure des nettoyages', 'Ajouter à la sélection', 'Placer dans la Corbeille', 'Supprimer définitivement…']);
    await page.keyboard.press('Escape');
    await row.evaluate((el) => el.dispatchEvent(new MouseEvent('contextmenu', { clientX: 1310, clientY: 845, bubbles: true, cancelable: true })));
    await page.locator('.context-menu').waitFor();
    const box = await page.locator('.context-menu').boundingBox();
    assert.ok(box.x + box.width <= 1320 - 8 + 0.5 && box.y + box.height <= 850 - 8 + 0.5, JSON.stringify(box));
    await page.click('.context-menu >> text=Ajouter à la sélection');
    assert.match(await page.locator('.refresh').innerText(), /Sélection · 1 · 3 Gio/);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('Delete acts only on what is seen selected, and no key acts behind a dialog or the drawer', async () => {
    const { page, context, problems } = await open({ answers: { simulate_cleanup: { result: { action: 'trash', items: [], allowed: 0, refused: 0, allowedBytes: 0, allowedFiles: 0 } } } });
    await openExplorer(page);
    await page.click('.file-row[data-path$="/Système"]');
    await page.keyboard.press('Delete');
    await page.keyboard.press('Shift+Delete');
    assert.equal(await page.locator('.dialog').count(), 0);
    // A protected entry cannot be ticked; other rows can.
    assert.equal(await page.locator('.file-row[data-path$="/Système"] input').isDisabled(), true);
    await page.check('.file-row[data-path$="/Vidéos"] input');
    await page.check('.file-row[data-path$="/notes.txt"] input');
    assert.match(await page.locator('.action-bar').innerText(), /2 coché\(s\) ici/);
    // The focused entry is not ticked: it acts alone.
    await page.click('.file-row[data-path$="/ubuntu.iso"]');
    await page.keyboard.press('Delete');
    await page.locator('.dialog').waitFor();
    let [sim] = await calls(page, 'simulate_cleanup');
    assert.deepEqual(sim.items.map((i) => i.path), [`${HOME}/ubuntu.iso`]);
    assert.equal(sim.action, 'trash');
    // Behind the dialog, keys do nothing.
    await page.keyboard.press('ArrowDown');
    assert.match(await focusedRow(page), /ubuntu\.iso$/);
    await page.keyboard.press('Escape');
    await page.locator('.dialog').waitFor({ state: 'detached' });
    await page.click('.file-row[data-path$="/notes.txt"]');
    await page.keyboard.press('Shift+Delete');
    await page.locator('.dialog').waitFor();
    sim = (await calls(page, 'simulate_cleanup'))[1];
    assert.deepEqual(sim.items.map((i) => i.path), [`${HOME}/Vidéos`, `${HOME}/notes.txt`]);
    assert.equal(sim.action, 'delete');
    await page.keyboard.press('Escape');
    // With the selection drawer open the explorer ignores its keys.
    await page.click('.refresh');
    await page.locator('.drawer').waitFor();
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Space');
    assert.match(await focusedRow(page), /notes\.txt$/);
    assert.deepEqual(await calls(page, 'quick_look'), []);
    await page.click('.drawer-close');
    await page.keyboard.press('ArrowUp');
    assert.match(await focusedRow(page), /\.cache$/);
    await page.keyboard.press('Space');
    await page.waitForFunction(() => window.__bridge.calls.some((c) => c.name === 'quick_look'));
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a folder of 100,000 entries draws only the rows in view, sorts, and scrolls to its end', async () => {
    const { page, context, problems } = await open({
      extra: { generate: { path: `${HOME}/Grand`, count: 100_000 } },
      answers: { tree_summary: { result: { ...summary, root: `${HOME}/Grand` } } },
    });
    await page.click('[data-section="analysis"]');
    await page.click('.section-tabs >> text=Explorateur');
    await page.waitForFunction(() => window.__paintedAt, null, { timeout: 20000 });
    const t = await page.evaluate(() => ({ listed: window.__listedAt, seen: window.__seenAt, painted: window.__paintedAt }));
    const firstPaint = t.painted - t.listed;
    const drawn = () => page.locator('.explorer-main .file-row[data-path]').count();
    assert.ok((await drawn()) > 5 && (await drawn()) < 100, `${await drawn()} rows drawn`);
    assert.match(await page.locator('.toolbar-count').innerText(), /100\s000 éléments/);
    assert.equal(await page.locator('.text-button.more').count(), 0);
    const sortStart = Date.now();
    await page.click('[data-sort="name"]');
    const firstRow = (suffix) => page.waitForFunction((s) =>
      document.querySelector('.explorer-main .file-row[data-path]')?.getAttribute('data-path')?.endsWith(s), suffix);
    await firstRow('fichier-000000.bin');
    const sortMs = Date.now() - sortStart;
    await page.locator('.file-scroll').evaluate((el) => { el.scrollTop = el.scrollHeight; });
    await page.waitForFunction(() =>
      [...document.querySelectorAll('.explorer-main .file-row[data-path]')].at(-1)?.getAttribute('data-path')?.endsWith('fichier-099999.bin'));
    assert.ok((await drawn()) < 100);
    console.log(`100,000-entry listing: first paint ${firstPaint.toFixed(0)} ms after the answer (rows in the DOM after ${(t.seen - t.listed).toFixed(0)} ms); sort by name ${sortMs} ms`);
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe('Large files', () => {
  test('the largest files of the scan, a preset threshold, grouping and the explorer link', async () => {
    const { page, context, problems } = await open();
    await page.click('[data-section="analysis"]');
    await page.click('.section-tabs >> text=Fichiers volumineux');
    await page.locator('.large-group .file-row[data-path]').first().waitFor();
    assert.deepEqual((await calls(page, 'large_files'))[0], { minBytes: 100 * MIB, limit: 500 });
    assert.match(await page.locator('.heading p').innerText(), /Dans ~ · 4 fichier\(s\), 6,7 Gio au total\./);
    assert.equal(await page.locator('.bar-row').count(), 4);
    await page.locator('.large-toolbar .segmented button', { hasText: '1 Gio' }).click();
    await page.waitForFunction(() => window.__bridge.calls.filter((c) => c.name === 'large_files').length === 2);
    assert.deepEqual((await calls(page, 'large_files'))[1], { minBytes: GIB, limit: 500 });
    await page.fill('.custom-threshold input', '12,5');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__bridge.calls.filter((c) => c.name === 'large_files').length === 3);
    assert.deepEqual((await calls(page, 'large_files'))[2], { minBytes: 13_107_200, limit: 500 });
    await page.selectOption('select[aria-label="Regrouper"]', 'category');
    assert.deepEqual(await page.locator('.large-group h2').allInnerTexts(), ['Vidéos', 'Documents', 'Installateurs']);
    await page.check('.large-group .file-row[data-path$="/film.mkv"] input');
    assert.match(await page.locator('.action-bar').innerText(), /1 coché\(s\) · 3 Gio/);
    await page.screenshot({ path: `${artifacts}/large-fr-light.png`, fullPage: true });
    await page.click('.large-group .file-row[data-path$="/clip.mp4"] [aria-label="Afficher dans l’explorateur"]');
    await page.locator('.file-row.focused[data-path$="/clip.mp4"]').waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe('Search', () => {
  test('search by name sends the filters as a spec and lists the hits', async () => {
    const { page, context, problems } = await open({ lang: 'en' });
    await page.click('[data-section="search"]');
    await page.fill('.field:has-text("Name contains") input', 'rapport, , 2024 ');
    await page.fill('.field:has-text("Extensions") input', 'pdf, ,docx');
    await page.selectOption('.field:has-text("Type") select', 'file');
    await page.click('.search-filters button.primary');
    await page.locator('.search-hits .file-row').first().waitFor();
    const [run] = await calls(page, 'run_search');
    assert.deepEqual(run.spec, {
      location: 'home', kind: 'file', minSizeMib: 0, maxSizeMib: 0, olderThanDays: 0, newerThanDays: 0,
      extensions: ['pdf', 'docx'], nameContains: ['rapport', '2024'], sort: 'size', explanation: '',
    });
    assert.equal(typeof run.searchId, 'number');
    assert.match(await page.locator('.panel h2 >> nth=1').innerText(), /1 result\(s\)/);
    assert.match(await page.locator('.search-hits').innerText(), /rapport-2024\.pdf/);
    await page.check('.search-hits .file-row input');
    assert.match(await page.locator('.action-bar').innerText(), /1 selected · 2 GiB/);
    await page.screenshot({ path: `${artifacts}/search-en-light.png`, fullPage: true });
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe('Duplicates', () => {
  test('a duplicate group; one copy moves to the Trash and the group goes', async () => {
    const copyA = fileOf(`${HOME}/Photos/vacances.jpg`, 8 * MIB);
    const copyB = fileOf(`${HOME}/Téléchargements/vacances.jpg`, 8 * MIB);
    const simulation = {
      action: 'trash', allowed: 1, refused: 0, allowedBytes: 8 * MIB, allowedFiles: 1,
      items: [{ path: copyB.path, allowed: true, refusal: null, risk: copyB.risk, isDir: false, allocated: 8 * MIB, files: 1, warnings: [] }],
    };
    const { page, context, problems } = await open({
      lang: 'en',
      colorScheme: 'dark',
      answers: { simulate_cleanup: { result: simulation }, start_cleanup: { result: null } },
    });
    await page.click('[data-section="duplicates"]');
    assert.match(await page.locator('.dup-toolbar').innerText(), /~/);
    await page.click('text=Find duplicates');
    const [start] = await calls(page, 'start_duplicates');
    assert.deepEqual([start.root, start.minSize], [HOME, MIB]);
    await emit(page, 'duplicates', { kind: 'progress', scanId: start.scanId, phase: 'Full checksums', done: 4 * MIB, total: 16 * MIB });
    await page.waitForFunction(() => /Full checksums… 4 MiB \/ 16 MiB/.test(document.querySelector('.progress')?.textContent ?? ''));
    await emit(page, 'duplicates', {
      kind: 'done', scanId: start.scanId, filesCompared: 12, truncated: false, wastedBytes: 8 * MIB,
      groups: [{ hash: 'abcd', size: 8 * MIB, files: [copyA, copyB], keep: copyA.path, wasted: 8 * MIB }],
    });
    await page.locator('.dup-group').waitFor();
    assert.match(await page.locator('.figures').textContent(), /Duplicate groups\s*1/i);
    assert.match(await page.locator('.action-bar').innerText(), /1 extra copy · 8 MiB/);
    assert.match(await page.locator('.dup-group').innerText(), /2 copies · 8 MiB each · 8 MiB recoverable/);
    assert.match(await page.locator('.file-row.kept').innerText(), /Kept \(recommended\)/);
    // Choosing the other copy moves "Kept" to it.
    await page.check(`[aria-label="Keep ${copyB.path}"]`);
    assert.match(await page.locator('.file-row.kept').innerText(), /Téléchargements[\s\S]*Kept/);
    await page.check(`[aria-label="Keep ${copyA.path}"]`);
    await page.screenshot({ path: `${artifacts}/duplicates-en-dark.png`, fullPage: true });
    await page.click('text=Delete the copies…');
    await page.locator('.dialog').waitFor();
    const [sim] = await calls(page, 'simulate_cleanup');
    assert.deepEqual(sim.items.map((i) => i.path), [copyB.path]);
    await page.locator('.dialog-actions button.primary:not([disabled])').waitFor();
    await page.click('.dialog-actions button.primary');
    const [run] = await calls(page, 'start_cleanup');
    assert.deepEqual([run.items, run.action, run.confirmation], [[{ path: copyB.path, fingerprint: copyB.fingerprint }], 'trash', '']);
    await emit(page, 'cleanup', { opId: run.opId, kind: 'item', index: 0, result: { path: copyB.path, outcome: 'done', message: null, allocated: 8 * MIB } });
    await emit(page, 'cleanup', {
      opId: run.opId, kind: 'done',
      report: {
        action: 'trash', done: 1, skipped: 0, failed: 0, cancelled: false, estimatedBytes: 8 * MIB, freedBytes: null,
        freeBefore: null, freeAfter: null, items: [{ path: copyB.path, outcome: 'done', message: null, allocated: 8 * MIB }],
      },
    });
    await page.click('.dialog-actions button.primary');
    await page.locator('.dup-group').waitFor({ state: 'detached' });
    assert.match(await page.locator('.screen').innerText(), /No duplicates found above this size\./);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
