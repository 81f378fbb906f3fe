// The window, the page and its bridge: boot, commands, events, errors, the policy and navigation.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import {
  startApp, startAgain, connect, stopApp, mappedWindows, windowGeometry, call, sleep, waitFor,
  screenshotRoot, artifacts, appScheme,
} from './harness.mjs';

let app;
let page;
let mappedAt = null; // wall-clock time the window was first seen mapped
let poll;

before(async () => {
  app = await startApp();
  // Sample the window's state from the first moment, so a window shown early is caught.
  poll = setInterval(() => {
    if (mappedAt === null && mappedWindows(app).length > 0) mappedAt = Date.now();
  }, 25);
  page = await connect(app);
  await waitFor('the window to map', () => mappedAt !== null, 15000);
});

after(async () => {
  clearInterval(poll);
  await stopApp(app);
});

test('the page boots on the application scheme with the bridge', async () => {
  assert.ok(page.url().startsWith(appScheme), page.url());
  await page.waitForFunction(() => (document.getElementById('root')?.childElementCount ?? 0) > 0);
  const shape = await page.evaluate(() => ({
    invoke: typeof window.__ZEMBROL__?.invoke,
    listen: typeof window.__ZEMBROL__?.listen,
    frozen: Object.isFrozen(window.__ZEMBROL__),
    title: document.title,
  }));
  assert.deepEqual(shape, { invoke: 'function', listen: 'function', frozen: true, title: 'Zembrol' });
});

test('the window maps only once the page has painted and reported ready', async () => {
  const timing = await page.evaluate(() => {
    const paint = performance.getEntriesByType('paint').find((e) => e.name === 'first-paint');
    return { origin: performance.timeOrigin, firstPaint: paint ? paint.startTime : null };
  });
  assert.notEqual(timing.firstPaint, null, 'the page painted while the window was still unmapped');
  // The page reports ready two frames after its first paint; the window cannot have mapped before.
  assert.ok(mappedAt >= timing.origin + timing.firstPaint - 30,
    `mapped ${Math.round(timing.origin + timing.firstPaint - mappedAt)} ms before the first paint`);
  assert.ok(mappedAt - app.startedAt < 15000);
});

test('the window is titled Zembrol at 1320 × 850 with a minimum of 980 × 650', async () => {
  const [id] = mappedWindows(app);
  assert.ok(id);
  const g = windowGeometry(id);
  assert.equal(g.mapState, 'IsViewable');
  assert.deepEqual([g.width, g.height], [1320, 850]);
  // Without a window manager nothing enforces the hints; the window must still declare them.
  const { execFileSync } = await import('node:child_process');
  const hints = execFileSync('xprop', ['-id', id, 'WM_NORMAL_HINTS', 'WM_NAME'], { encoding: 'utf8' });
  assert.match(hints, /minimum size: 980 by 650/);
  assert.match(hints, /WM_NAME\(\w+\) = "Zembrol"/);
});

test('a command round-trips through the dispatcher', async () => {
  assert.deepEqual(await call(page, 'get_language'), { ok: { choice: '', resolved: 'fr' } });
  assert.deepEqual(await call(page, 'framework:app_version'), { ok: '0.9.0' });
  // Replies from the pool threads come back to the right promise when calls overlap.
  const many = await page.evaluate(() =>
    Promise.all([1, 2, 3, 4, 5, 6].map(() => window.__ZEMBROL__.invoke('get_settings').then((s) => typeof s.watch))));
  assert.deepEqual(many, Array(6).fill('object'));
});

test('a rejected command rejects with its text', async () => {
  assert.deepEqual(await call(page, 'set_language', {}), {
    err: 'invalid args `choice` for command `set_language`: command set_language missing required key choice',
    type: 'string',
  });
  assert.deepEqual(await call(page, 'no_such_command'), { err: 'Command no_such_command not found', type: 'string' });
  // Framework calls outside the allowed list are refused.
  assert.deepEqual(await call(page, 'framework:exit'), { err: 'Appel framework:exit non autorisé', type: 'string' });
});

test('an event arrives: a second start shows the running window and emits window-shown', async () => {
  await page.evaluate(() => {
    window.__shown = 0;
    window.__off = window.__ZEMBROL__.listen('window-shown', (p) => { if (p === null) window.__shown += 1; });
  });
  const second = await startAgain(app);
  const { code } = await Promise.race([second.exited, sleep(15000).then(() => ({ code: 'timeout' }))]);
  assert.equal(code, 0, second.stderr);
  await page.waitForFunction(() => window.__shown === 1, null, { timeout: 10000 });
  // After unlisten nothing more arrives.
  await page.evaluate(() => window.__off());
  const third = await startAgain(app);
  await third.exited;
  await sleep(500);
  assert.equal(await page.evaluate(() => window.__shown), 1);
  assert.equal(mappedWindows(app).length, 1);
});

test('the content security policy is in the page and blocks foreign scripts', async () => {
  const meta = await page.evaluate(
    () => document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.getAttribute('content') ?? '');
  assert.match(meta, /^default-src 'self'; script-src 'self' 'sha256-[A-Za-z0-9+/]+=*'/);
  assert.match(meta, /object-src 'none'; base-uri 'none'; frame-src 'none'; form-action 'none'$/);
  const blocked = await page.evaluate(() => new Promise((resolve) => {
    const seen = [];
    document.addEventListener('securitypolicyviolation', (e) => seen.push(e.violatedDirective));
    const s = document.createElement('script');
    s.src = 'data:text/javascript,window.__foreign = 1';
    s.onerror = () => setTimeout(() => resolve({ seen, ran: window.__foreign === 1 }), 50);
    s.onload = () => resolve({ seen, ran: window.__foreign === 1 });
    document.head.appendChild(s);
  }));
  assert.equal(blocked.ran, false);
  assert.ok(blocked.seen.some((d) => d.startsWith('script-src')), JSON.stringify(blocked.seen));
});

test('navigation stays on the application pages', async () => {
  // Raw CDP: Playwright's own evaluate waits for popups and navigations that never come.
  const cdp = await page.context().newCDPSession(page);
  const evaluate = async (expression) =>
    (await cdp.send('Runtime.evaluate', { expression, returnByValue: true })).result.value;
  const start = await evaluate('location.href');
  await evaluate("location.href = 'https://example.invalid/'; 1");
  await sleep(500);
  await evaluate("location.href = 'zembrol://elsewhere/index.html'; 1");
  await sleep(500);
  assert.equal(await evaluate('location.href'), start);
  assert.equal(await evaluate('typeof window.__ZEMBROL__'), 'object');
  await cdp.detach();
});

test('screenshot of the window', async () => {
  await sleep(2500); // past the splash
  await page.screenshot({ path: join(artifacts, 'window-page.png') });
  screenshotRoot(join(artifacts, 'window-screen.png'));
});

// The page's own invoke always sends JSON.stringify's text, which never repeats a key: a second
// channel on the same transport sends raw argument text the way any script of the page could.
// Last in this file: the extra channel stays attached to the page.
test('the bridge refuses argument text that repeats a key, at any depth', async () => {
  const answers = await page.evaluate(() => new Promise((resolve) => {
    const transport = qt.webChannelTransport;
    const before = transport.onmessage;
    const calls = [
      ['history', '{"limit":1,"limit":500}'],
      ['save_settings', '{"settings":{"watch":{"enabled":true,"enabled":false}}}'],
      ['framework:app_version', '{"a":1,"a":2}'],
      ['get_language', '{"a":{"b":1},"c":{"b":2}}'],
    ];
    const base = 2000000000;
    const got = {};
    const channel = new QWebChannel(transport, (ch) => {
      const bridge = ch.objects.zembrol;
      bridge.replied.connect((id, ok, text) => {
        if (id < base) return;
        got[id - base] = ok ? { ok: JSON.parse(text) } : { err: text };
        if (Object.keys(got).length === calls.length) resolve(calls.map((_, i) => got[i]));
      });
      calls.forEach(([name, args], i) => bridge.invoke(base + i, name, args));
    });
    const mine = transport.onmessage;
    // Both channels see every message; each ignores what is not its own.
    transport.onmessage = (m) => {
      try { mine(m); } catch (e) { /* a reply to the other channel */ }
      try { before(m); } catch (e) { /* likewise */ }
    };
    void channel;
  }));
  assert.deepEqual(answers, [
    { err: 'invalid args `limit` for command `history`: duplicate field `limit`' },
    { err: 'invalid args `settings` for command `save_settings`: duplicate field `enabled`' },
    { err: 'invalid args `a` for command `framework:app_version`: duplicate field `a`' },
    { ok: { choice: '', resolved: 'fr' } },
  ]);
  // The page's own bridge still answers.
  assert.deepEqual(await call(page, 'get_language'), { ok: { choice: '', resolved: 'fr' } });
});
