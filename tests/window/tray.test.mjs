// The tray icon of the background watch, seen from a StatusNotifierItem host on a private session
// bus: it registers, its menu reads in the current language and is rebuilt when the language
// changes, its entries act on the window and the page, and "quit" ends the process. Closing the
// window hides it only while that tray can bring it back.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  makeHome, startApp, connect, stopApp, mappedWindows, windowGeometry, call, sleep, waitFor,
} from './harness.mjs';
import { startBus, startStandin, closeWindow } from './standins/standins.mjs';

// The developer profile's dashboard runs no watch check of its own once shown, so the tray keeps its labels of
// "no report yet" throughout.
const settings = (enabled) => ({
  '.local/share/com.zembrol.desktop/settings.json':
    JSON.stringify({ profile: 'dev', watch: { enabled, thresholdMib: 1024, intervalHours: 6, autoClean: false } }),
});

const pageEvents = ['window-shown', 'check-updates', 'watch-open', 'trash-open'];

async function listenAll(page) {
  await waitFor('the bridge', () => page.evaluate(() => typeof window.__ZEMBROL__ === 'object'));
  await page.evaluate((names) => {
    window.__events = [];
    for (const n of names) window.__ZEMBROL__.listen(n, (p) => window.__events.push([n, p]));
  }, pageEvents);
}
const takeEvents = (page) => page.evaluate(() => window.__events.splice(0).map(([n, p]) => (p === null ? n : [n, p])));

// Every mapped window of the process, whatever its name (the popup menu's is not the window's).
function visibleWindows(app) {
  try {
    return execFileSync('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(app.pid), '.*'],
      { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

// The menu as rows: [label, enabled], a separator as '—'.
function rows(menu) {
  return menu.children.filter((e) => e.visible).map((e) => (e.type === 'separator' ? '—' : [e.label, e.enabled]));
}

const french = [
  ['Veille active · première vérification à venir', false],
  ['Nettoyer…', false],
  ['Vider la Corbeille…', false],
  '—',
  ['Vérifier maintenant', true],
  ['Ouvrir Zembrol', true],
  ['Rechercher les mises à jour', true],
  '—',
  ['Quitter Zembrol', true],
];
const english = [
  ['Watch on · first check coming up', false],
  ['Clean up…', false],
  ['Empty the Trash…', false],
  '—',
  ['Check now', true],
  ['Open Zembrol', true],
  ['Check for updates', true],
  '—',
  ['Quit Zembrol', true],
];

describe('with the watch on and a tray host on the bus', () => {
  let bus;
  let host;
  let app;
  let page;

  before(async () => {
    bus = await startBus();
    host = await startStandin('sni_host', bus);
    // Started with --background so that only the tray can bring the window up.
    app = await startApp({ home: makeHome(settings(true)), args: ['--background'], env: bus.env });
    page = await connect(app);
    await listenAll(page);
    // The page's answers to the tray's events live in the shell, which mounts once the splash is
    // over; a hidden page runs its timers slowly, so this takes a few seconds.
    await page.waitForSelector('.sidebar', { state: 'attached', timeout: 30000 });
  });

  after(async () => {
    if (app) await stopApp(app);
    await host?.stop();
    await bus?.stop();
  });

  const menu = () => host.request('menu');
  async function click(label) {
    const entry = (await menu()).children.find((e) => e.label === label);
    assert.ok(entry, `no menu entry "${label}"`);
    await host.request('click', { entry: entry.id });
  }

  test('the tray item registers with the host, with the icon and the status as its tooltip', async () => {
    const items = await waitFor('the tray item', async () => {
      const list = await host.request('items');
      return list.length > 0 && list;
    }, 15000);
    assert.equal(items.length, 1);
    const props = await host.request('properties');
    assert.equal(props.Status, 'Active');
    assert.ok(props.IconPixmap.some((p) => p.width >= 16 && p.bytes === p.width * p.height * 4), JSON.stringify(props.IconPixmap));
    assert.equal(props.ToolTip.title, 'Zembrol · Veille active · première vérification à venir');
    assert.doesNotMatch(app.stderr, /Icône de veille/);
  });

  test('its menu lists the nine entries in French; without a report only the actions are enabled', async () => {
    assert.deepEqual(rows(await menu()), french);
    assert.deepEqual(mappedWindows(app), [], 'the window showed although started in the background');
  });

  test('the clean and empty-trash entries do nothing while they are disabled', async () => {
    await click('Nettoyer…');
    await click('Vider la Corbeille…');
    await sleep(1000);
    assert.deepEqual(await takeEvents(page), []);
    assert.deepEqual(mappedWindows(app), []);
  });

  test('a left click on the icon opens the menu, and Escape closes it', async () => {
    await host.request('activate');
    const [id] = await waitFor('the menu to open', () => {
      const ids = visibleWindows(app);
      return ids.length === 1 && ids;
    }, 5000);
    const g = windowGeometry(id);
    assert.ok(g.width < 980 && g.height < 650, `a ${g.width} × ${g.height} window is not the menu`);
    execFileSync('xdotool', ['key', 'Escape']);
    await waitFor('the menu to close', () => visibleWindows(app).length === 0, 5000);
    assert.deepEqual(await takeEvents(page), []);
  });

  test('"Ouvrir Zembrol" shows the hidden window and announces it', async () => {
    await click('Ouvrir Zembrol');
    await waitFor('the window to map', () => mappedWindows(app).length === 1, 10000);
    await waitFor('window-shown', async () => (await page.evaluate(() => window.__events.length)) > 0, 5000);
    assert.deepEqual(await takeEvents(page), ['window-shown']);
  });

  test('closing the window hides it while the tray is there; the process stays', async () => {
    const [id] = mappedWindows(app);
    closeWindow(id);
    await waitFor('the window to unmap', () => mappedWindows(app).length === 0, 10000);
    await sleep(500);
    assert.equal(app.child.exitCode, null);
    assert.equal((await host.request('items')).length, 1);
  });

  test('"Rechercher les mises à jour" shows the window, then asks the page to check for updates', async () => {
    await click('Rechercher les mises à jour');
    await waitFor('the window to map', () => mappedWindows(app).length === 1, 10000);
    await waitFor('the events', async () => (await page.evaluate(() => window.__events.length)) >= 2, 5000);
    assert.deepEqual(await takeEvents(page), ['window-shown', 'check-updates']);
    // The page runs its check at once; a build without a signing key says so instead of asking the network.
    await page.waitForFunction(() => document.body.innerHTML.includes('Mises à jour indisponibles'), null, { timeout: 5000 });
  });

  test('set_language "en" rebuilds the tray with its menu in English', async () => {
    const [before] = await host.request('items');
    assert.deepEqual(await call(page, 'set_language', { choice: 'en' }), { ok: null });
    // The old icon leaves the host and a new one registers.
    const items = await waitFor('the rebuilt tray item', async () => {
      const list = await host.request('items');
      return list.length === 1 && list[0].service !== before.service && list;
    }, 10000);
    assert.equal(items.length, 1);
    assert.deepEqual(rows(await menu()), english);
    assert.equal((await host.request('properties')).ToolTip.title, 'Zembrol · Watch on · first check coming up');
    assert.doesNotMatch(app.stderr, /Icône de veille après changement de langue/);
  });

  test('"Quit Zembrol" ends the process with code 0 and the item leaves the host', async () => {
    await click('Quit Zembrol');
    const { code, signal } = await Promise.race([app.exited, sleep(15000).then(() => ({ code: 'timeout' }))]);
    assert.deepEqual({ code, signal }, { code: 0, signal: null });
    await waitFor('the item to leave', async () => (await host.request('items')).length === 0, 5000);
  });
});

// Closing the window ends the application whenever no tray could bring it back.
for (const { name, watch, withHost } of [
  { name: 'the watch on but no tray host', watch: true, withHost: false },
  { name: 'a tray host but the watch off', watch: false, withHost: true },
]) {
  test(`with ${name}, start-up goes on and closing the window quits with code 0`, async () => {
    const bus = await startBus();
    const host = withHost ? await startStandin('sni_host', bus) : null;
    const app = await startApp({ home: makeHome(settings(watch)), env: bus.env });
    try {
      await connect(app);
      const [id] = await waitFor('the window to map', () => {
        const ids = mappedWindows(app);
        return ids.length === 1 && ids;
      }, 15000);
      if (host) assert.deepEqual(await host.request('items'), [], 'a tray item without the watch');
      closeWindow(id);
      const { code, signal } = await Promise.race([app.exited, sleep(15000).then(() => ({ code: 'timeout' }))]);
      assert.deepEqual({ code, signal }, { code: 0, signal: null }, app.stderr);
    } finally {
      await stopApp(app);
      await host?.stop();
      await bus.stop();
    }
  });
}
