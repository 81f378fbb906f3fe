// Large replies in the real window: a listing of 100,000 entries leaves the page bridge and is fetched by the page
// from one-time addresses; what the page gets is exactly what zembrol-invoke writes, small or large.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { closeSync, mkdirSync, openSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeHome, startApp, connect, stopApp, top } from './harness.mjs';

const BULK = 100000;

let app;
let page;
let home;
let bulk;

before(async () => {
  home = makeHome({ 'Documents/notes.txt': 'n' });
  bulk = join(home, 'Documents/bulk');
  mkdirSync(bulk);
  for (let i = 0; i < BULK; i++) closeSync(openSync(join(bulk, `f${String(i).padStart(6, '0')}.txt`), 'w'));
  writeFileSync(join(bulk, 'f050000.txt'), 'x'.repeat(5000));
  // Names the page must get exactly as the backend writes them.
  const odd = join(home, 'Bizarre');
  mkdirSync(odd);
  for (const name of ['guillemet " et \\ barre', 'tab\tulation', 'café ☕', '.caché', 'Data.DB']) writeFileSync(join(odd, name), 'o');
  writeFileSync(Buffer.concat([Buffer.from(`${odd}/pas-utf8-`), Buffer.from([0xff, 0xfe])]), 'o');
  symlinkSync('café ☕', join(odd, 'lien'));
  mkdirSync(join(odd, 'dossier'));
  app = await startApp({ home });
  page = await connect(app);
  await page.waitForFunction(() => typeof window.__ZEMBROL__ === 'object', null, { timeout: 20000 });
});

after(async () => stopApp(app));

// What zembrol-invoke answers in the same HOME (once it has restored the last scan, with `restored`).
async function invokeListing(path, restored = false) {
  const child = spawn(join(top, 'build/bin/zembrol-invoke'), [], {
    env: {
      ...process.env, HOME: home, XDG_DATA_HOME: join(home, '.local/share'), XDG_CONFIG_HOME: join(home, '.config'), LANG: 'fr_FR.UTF-8',
    },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  // A reply line of 40 MB comes in many chunks: each is searched for the line's end, never what came before.
  let chunks = [];
  const lines = [];
  const waiters = [];
  child.stdout.on('data', (d) => {
    for (let nl = d.indexOf(10); nl >= 0; nl = d.indexOf(10)) {
      chunks.push(d.subarray(0, nl));
      lines.push(JSON.parse(Buffer.concat(chunks).toString('utf8')));
      chunks = [];
      d = d.subarray(nl + 1);
      waiters.splice(0).forEach((w) => w());
    }
    chunks.push(d);
  });
  const next = async (want) => {
    for (;;) {
      const hit = lines.find(want);
      if (hit) return hit;
      await new Promise((r) => waiters.push(r));
    }
  };
  if (restored) await next((l) => l.event === 'index-restored');
  child.stdin.write(`${JSON.stringify({ cmd: 'list_directory', args: { path } })}\n`);
  const reply = await next((l) => l.cmd === 'list_directory');
  child.stdin.end();
  return reply.ok;
}

test('the page gets each listing, small or large, exactly as the command writes it', async () => {
  for (const path of [join(home, 'Bizarre'), bulk]) {
    const expected = await invokeListing(path);
    // Compared by digest: a record of 100,000 entries is too large to hand back from the page as it is.
    const got = await page.evaluate(async (p) => {
      const listing = await window.__ZEMBROL__.invoke('list_directory', { path: p });
      const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(JSON.stringify(listing)));
      const small = listing.entries.length < 100 ? listing : null;
      return { digest: [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join(''), small, n: listing.entries.length };
    }, path);
    assert.equal(got.n, expected.entries.length, path);
    if (got.small) assert.deepEqual(got.small, expected, path);
    assert.equal(got.digest, createHash('sha256').update(JSON.stringify(expected)).digest('hex'), path);
  }
});

test('folders measured by a scan come to the page with their totals, as the command writes them', async () => {
  const docs = join(home, 'Documents');
  await page.evaluate((root) => new Promise((resolve, reject) => {
    const off = window.__ZEMBROL__.listen('tree-scan', (e) => {
      if (e.scanId !== 77 || (e.kind !== 'done' && e.kind !== 'error')) return;
      off();
      if (e.kind === 'done') resolve();
      else reject(new Error(e.message));
    });
    window.__ZEMBROL__.invoke('start_tree_scan', { root, scanId: 77 }).catch(reject);
  }), docs);
  const expected = await invokeListing(docs, true);
  assert.ok(expected.measured && expected.entries.some((e) => e.kind === 'dir' && e.files === BULK), JSON.stringify(expected.entries));
  assert.deepEqual(await page.evaluate((p) => window.__ZEMBROL__.invoke('list_directory', { path: p }), docs), expected);
});

test('a large listing\'s first rows reach the page before the rest, as its first order shows them', async () => {
  const expected = await invokeListing(bulk);
  const got = await page.evaluate((p) => new Promise((resolve, reject) => {
    let first = null;
    const off = window.__ZEMBROL__.listen('listing-first-rows', (e) => {
      if (e.path === p) first = e.entries;
    });
    window.__ZEMBROL__.invoke('list_directory', { path: p }).then((l) => {
      off();
      resolve({ first, n: l.entries.length });
    }, reject);
  }), bulk);
  assert.equal(got.n, BULK);
  // Largest first, then plain name order: the one larger file, then the names in order.
  const plain = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
  const order = [...expected.entries].sort((a, b) => (b.allocated ?? -1) - (a.allocated ?? -1) || plain(a.name, b.name));
  assert.ok(got.first && got.first.length >= 50, `${got.first?.length} first rows`);
  assert.equal(got.first[0].name, 'f050000.txt');
  assert.deepEqual(got.first, order.slice(0, got.first.length));
});

// One GET of an address as the page's bridge makes it (the engine lets XMLHttpRequest, not fetch, reach the
// application's scheme), as source text so that a worker can run it too.
const getText = `(url) => new Promise((resolve) => {
  const xhr = new XMLHttpRequest();
  xhr.open('GET', url);
  xhr.onload = () => resolve(xhr.status === 200 && xhr.response.length > 0 ? 'served' : \`status \${xhr.status}\`);
  xhr.onerror = () => resolve('refused');
  xhr.send();
})`;

// Last: it reloads the page. The application's engine shows no page of another origin (navigation elsewhere, frames
// and new windows are refused), so the foreign requests are a worker of no origin, made possible by lifting the
// page's content policy for a while, and a navigation typed to the address.
test('a large reply waits at one-time addresses that only the application page can fetch, once', async () => {
  const cdp = await page.context().newCDPSession(page);
  const ready = () => page.waitForFunction(() => typeof window.__ZEMBROL__ === 'object');
  let parts = [];
  try {
    await cdp.send('Page.setBypassCSP', { enabled: true });
    await page.reload();
    await ready();
    // The page's own fetches of the reply's parts are held back, and never made.
    await page.evaluate((path) => {
      const { open, send } = XMLHttpRequest.prototype;
      window.__parts = [];
      XMLHttpRequest.prototype.open = function (method, url, ...rest) {
        this.__url = String(url);
        return open.call(this, method, url, ...rest);
      };
      XMLHttpRequest.prototype.send = function (...body) {
        if (this.__url.includes('/reply/')) window.__parts.push(this.__url);
        else send.apply(this, body);
      };
      window.__ZEMBROL__.invoke('list_directory', { path });
    }, bulk);
    parts = await (await page.waitForFunction(() => window.__parts.length > 0 && window.__parts)).jsonValue();
    assert.ok(parts.every((u) => /^zembrol:\/\/app\/reply\/[0-9a-f]{32}$/.test(u)), parts.join(' '));

    const fromWorker = await page.evaluate(([urls, get]) => new Promise((resolve) => {
      const src = `const get = ${get.toString()};
        Promise.all(${JSON.stringify(urls)}.map(get)).then((r) => postMessage({ origin: self.origin, r }));`;
      new Worker(`data:text/javascript,${encodeURIComponent(src)}`).onmessage = (e) => resolve(e.data);
    }), [parts, getText]);
    assert.deepEqual(fromWorker, { origin: 'null', r: parts.map(() => 'refused') });
    const typed = await cdp.send('Page.navigate', { url: parts[0] });
    assert.ok(typed.errorText, 'the typed address was served');
  } finally {
    await cdp.send('Page.setBypassCSP', { enabled: false });
    await cdp.send('Page.navigate', { url: 'zembrol://app/index.html' });
    await ready();
  }

  // Neither refusal used an address up: the application page gets every part once, then never again.
  const fetchAll = () => page.evaluate(`Promise.all(${JSON.stringify(parts)}.map(${getText}))`);
  assert.deepEqual(await fetchAll(), parts.map(() => 'served'));
  assert.deepEqual(await fetchAll(), parts.map(() => 'refused'));
});
