// The background watch in the real window: a check from the tray shows on the card, relabels the tray and paints
// its badge; the card's one-click cleanup moves the items to the Trash; the settings switch writes the login entry;
// the dashboard lays out at 1101 and 900 px.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, startApp, connect, stopApp, waitFor } from './harness.mjs';
import { startBus, startStandin } from './standins/standins.mjs';

const MiB = 1024 * 1024;
const settings = JSON.stringify({ profile: 'general', watch: { enabled: true, thresholdMib: 60, intervalHours: 6, autoClean: false } });

describe('the watch with a tray host and a notification server', () => {
  let bus;
  let host;
  let notifications;
  let app;
  let page;
  let home;

  before(async () => {
    bus = await startBus();
    host = await startStandin('sni_host', bus);
    notifications = await startStandin('notifications', bus);
    home = makeHome({ '.local/share/com.zembrol.desktop/settings.json': settings });
    mkdirSync(join(home, '.cache/zwatch-big'), { recursive: true });
    writeFileSync(join(home, '.cache/zwatch-big/blob'), Buffer.alloc(64 * MiB, 1));
    app = await startApp({ home, env: bus.env });
    page = await connect(app);
    await page.waitForSelector('#watch', { timeout: 30000 });
  });

  after(async () => {
    if (app) await stopApp(app);
    await notifications?.stop();
    await host?.stop();
    await bus?.stop();
  });

  const menu = async () => (await host.request('menu')).children.filter((e) => e.visible && e.type !== 'separator');
  const entry = async (prefix) => (await menu()).find((e) => e.label.startsWith(prefix));

  test('the dashboard checks once by itself; a tray check shows "Checking…" then the report', async () => {
    await page.waitForFunction(() => document.querySelector('#watch .watch-when')?.textContent.startsWith('Vérifié le'), null, { timeout: 30000 });
    await page.evaluate(() => {
      window.__seen = [];
      const note = () => {
        const t = document.querySelector('#watch .watch-when')?.textContent ?? '';
        if (window.__seen[window.__seen.length - 1] !== t) window.__seen.push(t);
      };
      new MutationObserver(note).observe(document.getElementById('watch'), { subtree: true, childList: true, characterData: true });
    });
    const check = await entry('Vérifier maintenant');
    await host.request('click', { entry: check.id });
    await page.waitForFunction(() => window.__seen.some((t) => t.startsWith('Vérification en cours…'))
      && window.__seen[window.__seen.length - 1].startsWith('Vérifié le'), null, { timeout: 30000 });
    const seen = await page.evaluate(() => window.__seen);
    assert.ok(seen.findIndex((t) => t.startsWith('Vérification')) < seen.length - 1, JSON.stringify(seen));
    // No notification for a check on demand.
    assert.deepEqual(await notifications.request('notifications'), []);
  });

  test('the tray offers the cleanup from 50 MiB and carries the badge', async () => {
    const clean = await waitFor('the relabelled clean entry', async () => {
      const e = await entry('Nettoyer');
      return e && e.enabled && e;
    }, 10000);
    assert.match(clean.label, /^Nettoyer 64(,\d)? Mio…$/);
    const props = await host.request('properties');
    assert.match(props.ToolTip.title, /^Zembrol · 64(,\d)? Mio récupérables sans risque$/);
    const widths = props.IconPixmap.map((p) => p.width);
    assert.ok(widths.includes(32), JSON.stringify(widths));
    // A 32-pixel icon: ring from radius 5 to 7 around (25, 25), teal core inside.
    assert.deepEqual(await host.request('pixel', { width: 32, x: 31, y: 25 }), [6, 32, 34, 255]);
    assert.deepEqual(await host.request('pixel', { width: 32, x: 25, y: 25 }), [42, 197, 164, 255]);
  });

  test('"Clean up" on the card moves the items to the Trash and the report loses them', async () => {
    const button = page.locator('#watch .watch-actions button.primary');
    assert.match(await button.textContent(), /^Nettoyer 64(,\d)? Mio$/);
    await button.click();
    await page.waitForFunction(() => /élément\(s\) placé\(s\) dans la Corbeille/.test(document.querySelector('#watch')?.textContent ?? ''), null, { timeout: 30000 });
    assert.equal(existsSync(join(home, '.cache/zwatch-big')), false);
    assert.equal(existsSync(join(home, '.local/share/Trash/files/zwatch-big/blob')), true);
    await waitFor('the tray to drop the cleanup', async () => !(await entry('Nettoyer')).enabled, 10000);
  });

  test('the settings switch writes and removes the login entry', async () => {
    const entryFile = join(home, '.config/autostart/com.zembrol.desktop.desktop');
    await page.click('[data-section="settings"]');
    const toggle = page.locator('#watch-settings input[role="switch"]').first();
    await toggle.waitFor({ timeout: 10000 });
    assert.equal(await toggle.isChecked(), true);
    await toggle.click();
    await waitFor('the switch off', async () => !(await toggle.isChecked()), 10000);
    assert.equal(existsSync(entryFile), false);
    await toggle.click();
    await waitFor('the login entry', () => existsSync(entryFile), 10000);
    const text = readFileSync(entryFile, 'utf8');
    assert.match(text, /^\[Desktop Entry\]\nType=Application\nName=Zembrol\nExec="[^"]*\/zembrol" --background\n$/);
  });

  test('the dashboard at 1101 and 900 px: three figures in a row, then over two rows', async () => {
    await page.click('[data-section="overview"]');
    await page.waitForSelector('.dashboard-figures');
    // The window keeps a 980 px minimum, so the narrow page is the engine's emulated viewport.
    const layout = async (width) => {
      await page.setViewportSize({ width, height: 760 });
      await waitFor(`a ${width} px page`, async () => (await page.evaluate(() => window.innerWidth)) === width, 10000);
      return page.evaluate(() => {
        const tops = [...document.querySelectorAll('.dashboard-figures > *')].map((e) => Math.round(e.getBoundingClientRect().top));
        return { rows: new Set(tops).size, figures: tops.length };
      });
    };
    assert.deepEqual(await layout(1101), { rows: 1, figures: 3 });
    assert.deepEqual(await layout(900), { rows: 2, figures: 3 });
  });
});
