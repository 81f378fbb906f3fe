// The storage analysis screens in the real window, on a HOME the case fills: scan, size map and heaviest folders,
// Explorer (sort, properties, a 100,000-entry listing), large files, search by name, duplicates down to the Trash,
// and screenshots of each screen in both languages and both themes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { closeSync, existsSync, mkdirSync, openSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, startApp, connect, stopApp, artifacts, sleep } from './harness.mjs';

const MIB = 1048576;
const BULK = 100000;

let app;
let page;
let home;
let docs;

// Found twice each. Large enough that their folders outweigh the blocks of a folder of 100,000 names.
const A = randomBytes(3 * MIB);
const B = randomBytes(2 * MIB);

before(async () => {
  home = makeHome({
    'Documents/media/film.mkv': randomBytes(12 * MIB),
    'Documents/media/clip.mp4': randomBytes(3 * MIB),
    'Documents/photos/vacances.jpg': A,
    'Documents/photos/portrait.png': B,
    'Documents/sauvegarde/vacances.jpg': A,
    'Documents/sauvegarde/portrait.png': B,
    'Documents/notes/liste.txt': 'pain, lait\n',
    'Documents/notes/idees.md': '# Idées\n',
  });
  docs = join(home, 'Documents');
  const bulk = join(docs, 'bulk');
  mkdirSync(bulk);
  for (let i = 0; i < BULK; i++) closeSync(openSync(join(bulk, `f${String(i).padStart(6, '0')}.txt`), 'w'));
  // Two of them weigh something, so that the order by size is not the order by name.
  writeFileSync(join(bulk, 'f050000.txt'), 'x'.repeat(5000));
  writeFileSync(join(bulk, 'f012345.txt'), 'x'.repeat(4000));
  app = await startApp({ home });
  page = await connect(app);
  await page.locator('nav button[data-section="analysis"]').waitFor({ timeout: 20000 });
});

after(async () => stopApp(app));

const section = (id) => page.locator(`nav button[data-section="${id}"]`).click();
const tab = (name) => page.getByRole('tab', { name, exact: true }).click();
const rowPaths = () => page.locator('.file-table .file-row[data-path]').evaluateAll((rows) => rows.map((r) => r.dataset.path));

test('a scan of a folder shows its figures, its heaviest folders and, in the Explorer, its size map', async () => {
  await section('analysis');
  await tab('Mesurer');
  await page.locator('.location-tile[data-key="documents"]').click();
  await page.getByRole('heading', { name: 'Dossiers les plus lourds' }).waitFor({ timeout: 60000 });
  const result = page.locator('.scan-result');
  await result.getByRole('heading', { name: /^Résultat · ~\/Documents$/ }).waitFor();
  // 8 fixture files plus the empty ones, in the 5 folders under the root.
  assert.match(await result.locator('.figure', { hasText: 'Fichiers' }).innerText(), /100\s008$/);
  assert.match(await result.locator('.figure', { hasText: 'Dossiers' }).innerText(), /\b5$/);

  // Heaviest first: media (15 MiB), then the two folders holding 5 MiB each.
  const bars = await page.locator('.bar-list .bar-row .bar-name').allInnerTexts();
  assert.equal(bars[0], 'media');
  assert.deepEqual(bars.slice(1, 3).sort(), ['photos', 'sauvegarde']);
  assert.match(await page.locator('.bar-row', { hasText: 'media' }).innerText(), /15 Mio/);

  // A folder's bar opens it in the Explorer.
  await page.locator('.bar-row', { hasText: 'media' }).click();
  await page.getByRole('heading', { name: 'Explorateur', exact: true }).waitFor();
  await page.getByRole('row').filter({ hasText: 'film.mkv' }).waitFor();
  assert.deepEqual(await rowPaths(), [join(docs, 'media/film.mkv'), join(docs, 'media/clip.mp4')]);

  // Up to the scanned folder, then the size map: one tile per measured entry, largest first, nested children.
  await page.getByRole('button', { name: /^Dossier parent/ }).click();
  await page.getByRole('row').filter({ hasText: 'sauvegarde' }).waitFor();
  await page.getByRole('button', { name: 'Carte des tailles' }).click();
  const tiles = page.locator('ul.treemap > li.tile');
  await tiles.first().waitFor();
  const keys = await tiles.evaluateAll((ts) => ts.map((t) => t.dataset.key));
  assert.equal(keys[0], join(docs, 'media'));
  for (const f of ['photos', 'sauvegarde', 'notes']) assert.ok(keys.includes(join(docs, f)), f);
  assert.match(await tiles.first().getAttribute('title'), /^media — 15 Mio$/);
  await page.locator(`.tile-child[data-key="${join(docs, 'media/film.mkv')}"]`).waitFor();
  assert.ok(await page.locator('.treemap-legend .legend-item').count() > 0);
  // A double click on a tile opens the folder.
  await tiles.filter({ has: page.locator('.tile-label', { hasText: 'sauvegarde' }) }).dblclick({ position: { x: 5, y: 5 } });
  await page.locator('.path-bar .crumb', { hasText: 'sauvegarde' }).waitFor();
  await page.getByRole('button', { name: 'Liste', exact: true }).click();
  await page.getByRole('row').filter({ hasText: 'portrait.png' }).waitFor();
  await page.getByRole('button', { name: /^Dossier parent/ }).click();
  await page.getByRole('row').filter({ hasText: 'media' }).waitFor();
});

test('the Explorer sorts by name both ways and by size, and shows the properties of the clicked entry', async () => {
  const names = ['bulk', 'media', 'notes', 'photos', 'sauvegarde'].map((n) => join(docs, n));
  await page.getByRole('button', { name: 'Nom', exact: true }).click();
  assert.deepEqual(await rowPaths(), names);
  await page.getByRole('button', { name: 'Nom ↑', exact: true }).click();
  assert.deepEqual(await rowPaths(), [...names].reverse());
  await page.getByRole('button', { name: 'Taille', exact: true }).click();
  const bySize = await rowPaths();
  assert.equal(bySize[0], join(docs, 'media'));
  assert.deepEqual(bySize.slice(1, 3).sort(), [join(docs, 'photos'), join(docs, 'sauvegarde')]);

  await page.getByRole('row').filter({ hasText: 'media' }).click();
  const side = page.getByRole('complementary', { name: 'Propriétés' });
  await side.getByRole('heading', { name: 'media', exact: true }).waitFor();
  const facts = await side.locator('dl.prop-list').innerText();
  assert.match(facts, /Type\s+Dossier/);
  assert.match(facts, /Espace occupé\s+15 Mio/);
  assert.match(facts, /Fichiers\s+2\b/);
  assert.match(facts, /Sous-dossiers\s+0\b/);
  assert.equal(await side.locator('.prop-path').innerText(), join(docs, 'media'));
  await side.getByRole('button', { name: 'Ajouter à la sélection' }).waitFor();
});

test('a listing of 100,000 entries paints its first rows, sorts by size and scrolls to its end', async () => {
  // From the double click to the frame after the one that first holds the folder's rows.
  await page.evaluate(() => {
    window.__firstPaint = new Promise((resolve) => {
      window.addEventListener('dblclick', (e) => {
        const start = e.timeStamp;
        const check = () => {
          if (document.querySelector('.file-row[data-path*="/bulk/f"]')) requestAnimationFrame(() => resolve(performance.now() - start));
          else requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      }, { capture: true, once: true });
    });
  });
  await page.getByRole('row').filter({ hasText: 'bulk' }).dblclick();
  const ms = Math.round(await page.evaluate(() => window.__firstPaint));
  console.log(`first paint of ${BULK} entries: ${ms} ms`);

  await page.locator('.toolbar-count', { hasText: /^100\s000 éléments/ }).waitFor();
  const name = (f) => join(docs, 'bulk', f);
  // Largest first; equal sizes by name. Only the rows in view are in the page.
  let rows = await rowPaths();
  assert.deepEqual(rows.slice(0, 4), [name('f050000.txt'), name('f012345.txt'), name('f000000.txt'), name('f000001.txt')]);
  assert.ok(rows.length > 4 && rows.length < 100, `${rows.length} rows in the page`);
  const scroller = page.locator('.file-scroll');
  const toEnd = () => scroller.evaluate((el) => { el.scrollTop = el.scrollHeight; });
  const last = async () => (await rowPaths()).at(-1);
  await toEnd();
  await page.waitForFunction((p) => [...document.querySelectorAll('.file-row[data-path]')].at(-1)?.dataset.path === p, name('f099999.txt'));
  assert.ok((await rowPaths()).length < 100);

  // Smallest first: the two files that weigh something end the list.
  await page.getByRole('button', { name: 'Taille ↓', exact: true }).click();
  await page.waitForFunction((p) => document.querySelector('.file-row[data-path]')?.dataset.path === p, name('f000000.txt'));
  await toEnd();
  await page.waitForFunction((p) => [...document.querySelectorAll('.file-row[data-path]')].at(-1)?.dataset.path === p, name('f050000.txt'));
  rows = await rowPaths();
  assert.deepEqual(rows.slice(-3), [name('f099999.txt'), name('f012345.txt'), name('f050000.txt')]);
  assert.equal(await last(), name('f050000.txt'));

  // Keys move through the whole list: Up from the last row focuses the one before it, in view.
  await page.getByRole('row').filter({ hasText: 'f050000.txt' }).click();
  await page.keyboard.press('ArrowUp');
  await page.locator(`.file-row.focused[data-path="${name('f012345.txt')}"]`).waitFor();

  // Still answers: the filter narrows the 100,000 to one.
  await page.getByRole('searchbox').fill('f099999');
  await page.locator('.toolbar-count', { hasText: /^1 éléments/ }).waitFor();
  assert.deepEqual(await rowPaths(), [name('f099999.txt')]);
  await page.getByRole('searchbox').fill('');
  await page.getByRole('button', { name: 'Taille ↑', exact: true }).click();
  await page.getByRole('button', { name: /^Dossier parent/ }).click();
  await page.getByRole('row').filter({ hasText: 'media' }).waitFor();
});

test('large files lists the files above a custom threshold, largest first', async () => {
  await tab('Fichiers volumineux');
  await page.getByRole('heading', { name: 'Fichiers volumineux' }).waitFor();
  // The presets start at 100 MiB: nothing here is that large.
  await page.getByText('Aucun fichier au-dessus de ce seuil.').waitFor();
  const custom = page.getByLabel('Seuil personnalisé');
  await custom.fill('10');
  await custom.press('Enter');
  await page.getByRole('heading', { name: 'Les plus gros fichiers' }).waitFor();
  assert.deepEqual(await rowPaths(), [join(docs, 'media/film.mkv')]);
  assert.match(await page.locator('.bar-row').innerText(), /film\.mkv\s+12 Mio/);
});

test('search by name finds both files of that name', async () => {
  await section('search');
  await page.getByLabel('Emplacement').selectOption('analyse');
  await page.getByLabel('Nom contient').fill('vacances');
  await page.getByRole('main').getByRole('button', { name: 'Rechercher', exact: true }).click();
  await page.getByRole('heading', { name: '2 résultat(s)' }).waitFor({ timeout: 30000 });
  assert.deepEqual((await rowPaths()).sort(), [join(docs, 'photos/vacances.jpg'), join(docs, 'sauvegarde/vacances.jpg')]);
});

test('duplicates: two groups found; the copy not kept goes to the Trash, the kept one stays', async () => {
  await section('duplicates');
  await page.getByRole('button', { name: 'Rechercher les doublons' }).click();
  const groups = page.locator('.dup-group');
  await page.locator('.figure', { hasText: 'Groupes de doublons' }).getByText('2', { exact: true }).waitFor({ timeout: 30000 });
  assert.equal(await groups.count(), 2);
  const photo = groups.filter({ has: page.getByRole('heading', { name: 'vacances.jpg' }) });
  const keep = join(docs, 'sauvegarde/vacances.jpg');
  const extra = join(docs, 'photos/vacances.jpg');
  await photo.getByRole('radio', { name: `Conserver ${keep}` }).check();
  await photo.locator(`.file-row.kept[data-path="${keep}"]`).waitFor();
  await photo.getByRole('button', { name: 'Supprimer les copies…' }).click();

  const dialog = page.getByRole('dialog', { name: 'Supprimer « vacances.jpg » ?' });
  await dialog.getByText(/^1 élément\(s\) autorisé\(s\)/).waitFor();
  assert.equal(await dialog.getByRole('radio', { name: /^Placer dans la Corbeille/ }).isChecked(), true);
  await dialog.getByRole('button', { name: 'Placer dans la Corbeille', exact: true }).click();
  await page.getByRole('dialog', { name: 'Terminé' }).getByText(/^1 traité\(s\)/).waitFor({ timeout: 20000 });
  await page.getByRole('dialog', { name: 'Terminé' }).getByRole('button', { name: 'Fermer' }).click();

  assert.equal(existsSync(extra), false);
  assert.equal(existsSync(keep), true);
  assert.deepEqual(readdirSync(join(home, '.local/share/Trash/files')), ['vacances.jpg']);
  // The trashed copy leaves the screen, and with it the group that now has a single file.
  await page.locator('.figure', { hasText: 'Groupes de doublons' }).getByText('1', { exact: true }).waitFor();
  assert.equal(await groups.count(), 1);
  await groups.getByRole('heading', { name: 'portrait.png' }).waitFor();
});

// Texts the loop below needs in each language.
const texts = {
  fr: { language: 'Langue', appearance: 'Apparence', light: 'Clair', dark: 'Sombre', measure: 'Mesurer', explorer: 'Explorateur',
    large: 'Fichiers volumineux', map: 'Carte des tailles', custom: 'Seuil personnalisé', nameHas: 'Nom contient', search: 'Rechercher',
    findDups: 'Rechercher les doublons', heaviest: 'Dossiers les plus lourds', groups: 'Groupes de doublons' },
  en: { language: 'Language', appearance: 'Appearance', light: 'Light', dark: 'Dark', measure: 'Measure', explorer: 'Explorer',
    large: 'Large files', map: 'Size map', custom: 'Custom threshold', nameHas: 'Name contains', search: 'Search',
    findDups: 'Find duplicates', heaviest: 'Heaviest folders', groups: 'Duplicate groups' },
};

async function choose(lang, theme) {
  const t = texts[lang];
  await section('settings');
  const current = await page.evaluate(() => document.documentElement.lang);
  if (!current.startsWith(lang)) {
    await page.getByRole('radiogroup', { name: texts[current.startsWith('en') ? 'en' : 'fr'].language })
      .getByRole('radio', { name: lang === 'en' ? 'English' : 'Français' }).click();
    // The page reloads in the new language, past its splash.
    await page.locator('nav button[data-section="settings"]', { hasText: lang === 'en' ? 'Settings' : 'Paramètres' })
      .waitFor({ timeout: 20000 });
    await section('settings');
  }
  await page.getByRole('radiogroup', { name: t.appearance }).getByRole('radio', { name: t[theme] }).click();
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
}

async function shoot(screen, lang, theme) {
  await sleep(300); // past the transitions
  await page.screenshot({ path: join(artifacts, `window-${screen}-${lang}-${theme}.png`) });
}

test('screenshots of the analysis screens in both languages and both themes', async () => {
  for (const [lang, theme] of [['fr', 'light'], ['fr', 'dark'], ['en', 'light'], ['en', 'dark']]) {
    const t = texts[lang];
    await choose(lang, theme);

    await section('analysis');
    await tab(t.measure);
    await page.getByRole('heading', { name: t.heaviest }).waitFor();
    await shoot('scan', lang, theme);

    await tab(t.explorer);
    await page.locator('.path-bar').getByRole('button', { name: 'Documents', exact: true }).click();
    await page.getByRole('row').filter({ hasText: 'sauvegarde' }).waitFor();
    await page.getByRole('button', { name: t.map }).click();
    await page.locator('.tile-child').first().waitFor({ timeout: 30000 });
    await shoot('treemap', lang, theme);

    await tab(t.large);
    await page.getByLabel(t.custom).fill('1');
    await page.getByLabel(t.custom).fill('10');
    await page.getByLabel(t.custom).press('Enter');
    await page.locator('.file-row[data-path$="film.mkv"]').waitFor();
    await shoot('large', lang, theme);

    await section('search');
    await page.getByLabel(t.nameHas).fill('portrait');
    await page.getByRole('main').getByRole('button', { name: t.search, exact: true }).click();
    await page.getByRole('heading', { name: /^2 / }).waitFor({ timeout: 30000 });
    await shoot('search', lang, theme);

    await section('duplicates');
    await page.getByRole('button', { name: t.findDups }).click();
    await page.locator('.dup-group').first().waitFor({ timeout: 30000 });
    await shoot('duplicates', lang, theme);
  }
  assert.ok(existsSync(join(artifacts, 'window-duplicates-en-dark.png')));
});
