// The interface in the real window: the splash runs its phases in order and hands over to the
// shell, in French and, after a change of language, in English. Screenshots of both are kept.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startApp, connect, stopApp, mappedWindows, call, sleep, waitFor, artifacts } from './harness.mjs';

let app;
let page;

// Notes every change of the splash's classes and whether the shell is in the page, from the
// moment the document exists, so that no phase is missed between two looks of the test.
function recordSplash() {
  window.__splash = [];
  const note = () => {
    const splash = document.querySelector('.splash');
    const cls = splash ? splash.className : 'gone';
    const shell = document.querySelector('.sidebar') !== null;
    const last = window.__splash[window.__splash.length - 1];
    if (!last && !splash && !shell) return; // the page has not rendered yet
    if (!last || last.cls !== cls || last.shell !== shell) window.__splash.push({ cls, shell, at: performance.now() });
  };
  new MutationObserver(note).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
}

before(async () => {
  app = await startApp();
  page = await connect(app);
  await waitFor('the window to map', () => mappedWindows(app).length === 1, 15000);
  await page.addInitScript(recordSplash);
});

after(async () => stopApp(app));

const navLabels = () => page.$$eval('.sidebar .nav-button', (els) => els.map((e) => e.textContent.trim()));
const crumbs = () => page.$eval('.breadcrumbs', (e) => [...e.children].map((c) => c.textContent.trim()));

// Reloads the page as a change of language does and follows the splash to its end; the splash is
// photographed once the name has unrolled.
async function splashThenShell(lang) {
  await page.reload();
  await page.waitForSelector('.splash.name', { timeout: 15000 });
  await sleep(1600); // the box's slide (1.4 s) and the name's fade (0.7 s) are over; "out" comes at 2.2 s
  await page.screenshot({ path: join(artifacts, `window-splash-${lang}.png`) });
  await page.waitForSelector('.splash', { state: 'detached', timeout: 15000 });
  await page.waitForSelector('.sidebar');
  await sleep(300); // let the screens' first answers paint
  await page.screenshot({ path: join(artifacts, `window-shell-${lang}.png`) });

  const steps = await page.evaluate(() => window.__splash);
  const seen = steps.map((s) => s.cls).filter((c, i, all) => c !== all[i - 1]);
  assert.deepEqual(seen, ['splash', 'splash name', 'splash out', 'gone'], JSON.stringify(steps));
  const at = (cls) => steps.find((s) => s.cls === cls);
  // The shell mounts under the fading splash, not before.
  assert.ok(steps.filter((s) => s.cls === 'splash' || s.cls === 'splash name').every((s) => !s.shell), JSON.stringify(steps));
  assert.equal(steps[steps.length - 1].shell, true);
  // Timers never fire early, so the phases are at least this far apart.
  assert.ok(at('splash name').at - at('splash').at >= 1950, JSON.stringify(steps));
  assert.ok(at('splash out').at - at('splash name').at >= 2150, JSON.stringify(steps));
  assert.ok(at('gone').at - at('splash name').at >= 3150, JSON.stringify(steps));
}

async function expectedNav(fr) {
  const platform = (await call(page, 'platform_info')).ok ?? {};
  const rows = [
    ['Tableau de bord', 'Dashboard'], ['Analyse', 'Analysis'], ['Recherche', 'Search'],
    ['Nettoyage global', 'Global cleanup'], ['Doublons', 'Duplicates'], ['Libérer de l’espace', 'Free up space'],
    ['Disques et volumes', 'Disks and volumes'],
    ...(platform.apps ? [['Applications', 'Applications']] : []),
    ['Démarrage', 'Startup'],
    ['Historique', 'History'], ['Paramètres', 'Settings'],
  ];
  const labels = rows.map(([f, e]) => (fr ? f : e));
  // The developer entry depends on the profile the machine suggests; it sits before History when shown.
  const shown = await navLabels();
  const dev = fr ? 'Outils développeurs' : 'Developer tools';
  if (shown.includes(dev)) labels.splice(labels.length - 2, 0, dev);
  return labels;
}

test('in French: the splash, then the shell with its sidebar and top bar', async () => {
  await splashThenShell('fr');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'fr');
  assert.deepEqual(await navLabels(), await expectedNav(true));
  assert.deepEqual(await crumbs(), ['Zembrol', '/', 'Tableau de bord']);
  assert.equal(await page.$eval('.brand', (e) => e.textContent.trim()), 'Maintenance du stockage');
  assert.equal(await page.$eval('.side-caption', (e) => e.textContent.trim()), 'ESPACE DE TRAVAIL');
  assert.match(await page.$eval('.status', (e) => e.textContent), /LOCAL · LINUX/);
});

test('in English after set_language "en": the splash, then the shell', async () => {
  assert.deepEqual(await call(page, 'set_language', { choice: 'en' }), { ok: null });
  await splashThenShell('en');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
  assert.deepEqual(await navLabels(), await expectedNav(false));
  assert.deepEqual(await crumbs(), ['Zembrol', '/', 'Dashboard']);
  assert.equal(await page.$eval('.brand', (e) => e.textContent.trim()), 'Storage maintenance');
  assert.equal(await page.$eval('.side-caption', (e) => e.textContent.trim()), 'WORKSPACE');
  // The choice is kept: the backend reports it to the next page as well.
  assert.deepEqual(await call(page, 'get_language'), { ok: { choice: 'en', resolved: 'en' } });
});

// At the smallest window the whole sidebar fits, with every entry a profile can show: no scrollbar
// of its own beside the page's, and the version button above the fold, in both themes.
test('at the 980 × 650 minimum the sidebar fits in one column', async () => {
  const { execFileSync } = await import('node:child_process');
  const [id] = mappedWindows(app);
  assert.deepEqual(await call(page, 'set_profile', { choice: 'dev' }), { ok: null });
  await page.reload();
  await page.waitForSelector('.splash', { state: 'detached', timeout: 15000 });
  execFileSync('xdotool', ['windowsize', id, '980', '650']);
  try {
    await waitFor('the page to take the new size', () => page.evaluate(() => innerWidth === 980 && innerHeight === 650));
    assert.ok((await navLabels()).includes('Developer tools'));
    for (const theme of ['light', 'dark']) {
      const m = await page.evaluate((t) => {
        document.documentElement.dataset.theme = t;
        const side = document.querySelector('.sidebar');
        const update = document.querySelector('.update-button').getBoundingClientRect();
        return { scroll: side.scrollHeight, client: side.clientHeight, bottom: update.bottom, height: innerHeight };
      }, theme);
      assert.ok(m.scroll <= m.client, `${theme}: the sidebar scrolls (${m.scroll} > ${m.client})`);
      assert.ok(m.bottom <= m.height, `${theme}: the version button ends at ${m.bottom} of ${m.height}`);
    }
    await page.screenshot({ path: join(artifacts, 'window-980x650.png') });
  } finally {
    execFileSync('xdotool', ['windowsize', id, '1320', '850']);
    await call(page, 'set_profile', { choice: '' });
  }
});
