// Starts the real application window for end-to-end cases and drives it over its remote-debugging
// port with Playwright. Each app gets its own temporary HOME and XDG folders; every process the
// harness starts is killed when the case ends (and when the run stops).
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync, chmodSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const top = resolve(here, '../..');
export const binary = process.env.ZEMBROL_BIN || join(top, 'build/bin/zembrol');
export const artifacts = join(top, 'test-artifacts');
export const appScheme = 'zembrol://app/';

const started = new Set();

function killAll() {
  for (const child of started) {
    try { process.kill(-child.pid, 'SIGKILL'); } catch { /* already gone */ }
  }
  started.clear();
}
process.on('exit', killAll);
for (const sig of ['SIGINT', 'SIGTERM']) process.on(sig, () => { killAll(); process.exit(130); });

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function freePort() {
  return new Promise((resolvePort, reject) => {
    const srv = createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolvePort(port));
    });
  });
}

/** A private HOME with XDG folders; `files` maps paths relative to HOME to their content. */
export function makeHome(files = {}) {
  const home = mkdtempSync(join(tmpdir(), 'zembrol-window-'));
  for (const d of ['.local/share', '.config', '.cache', 'run']) mkdirSync(join(home, d), { recursive: true });
  chmodSync(join(home, 'run'), 0o700);
  for (const [rel, content] of Object.entries(files)) {
    mkdirSync(dirname(join(home, rel)), { recursive: true });
    writeFileSync(join(home, rel), content);
  }
  return home;
}

export const dataDir = (home) => join(home, '.local/share/com.zembrol.desktop');

function homeEnv(home) {
  return {
    HOME: home,
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_RUNTIME_DIR: join(home, 'run'),
  };
}

// The application in a mount namespace of its own with an empty tmpfs over /var/tmp, so that nothing it lists or
// cleans there belongs to the machine. Needs the right to mount (root on CI).
const maskVarTmp = ['--mount', '--propagation', 'private', '--', 'sh', '-c', 'mount -t tmpfs -o size=1m tmpfs /var/tmp && exec "$0" "$@"'];

/** Whether the application can be started with `privateVarTmp` here. */
export function canMaskVarTmp() {
  try {
    execFileSync('unshare', [...maskVarTmp, 'true'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

/** The same namespace with each existing `target` of the [source, target] pairs replaced by its `source` (a bind mount),
 *  so that the application finds a stand-in where it looks for a program of the machine first. */
const shadowing = (pairs) => ['--mount', '--propagation', 'private', '--', 'sh', '-c',
  `${pairs.map(([s, t]) => `if [ -e '${t}' ]; then mount --bind '${s}' '${t}' || exit 1; fi; `).join('')}exec "$0" "$@"`];

/** Starts the application. Options: home (made when absent), args, env, privateVarTmp (see canMaskVarTmp), shadow
 *  ([source, target] pairs, see `shadowing`; needs the right to mount as well). */
export async function startApp({ home = makeHome(), args = [], env = {}, privateVarTmp = false, shadow = [] } = {}) {
  const port = await freePort();
  const [program, argv] = privateVarTmp ? ['unshare', [...maskVarTmp, binary, ...args]]
    : shadow.length ? ['unshare', [...shadowing(shadow), binary, ...args]] : [binary, args];
  const child = spawn(program, argv, {
    cwd: home,
    detached: true, // its own process group, so its engine processes go with it
    stdio: ['ignore', 'pipe', 'pipe'],
    env: {
      ...process.env,
      ...homeEnv(home),
      QTWEBENGINE_DISABLE_SANDBOX: '1',
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      LANG: 'fr_FR.UTF-8',
      ...env,
    },
  });
  started.add(child);
  const app = {
    child, home, port, pid: child.pid, stderr: '', stdout: '', startedAt: Date.now(),
    exited: new Promise((r) => child.on('exit', (code, signal) => { started.delete(child); r({ code, signal }); })),
  };
  child.stderr.on('data', (d) => { app.stderr += d; });
  child.stdout.on('data', (d) => { app.stdout += d; });
  return app;
}

/** Starts the application a further time in the same HOME (as a second start by the same user). */
export function startAgain(app, args = []) {
  return startApp({ home: app.home, args });
}

export async function stopApp(app, { keepHome = false } = {}) {
  if (app.browser) await app.browser.close().catch(() => {});
  try { process.kill(-app.pid, 'SIGKILL'); } catch { /* gone */ }
  await Promise.race([app.exited, sleep(5000)]);
  // The engine's helper processes leave a moment later; until then they may still write files.
  for (let i = 0; i < 50; i++) {
    try { process.kill(-app.pid, 0); } catch { break; }
    await sleep(100);
  }
  if (!keepHome) rmSync(app.home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}

async function waitFor(what, fn, timeout = 30000, every = 100) {
  const until = Date.now() + timeout;
  let last;
  while (Date.now() < until) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) { last = e; }
    await sleep(every);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
}
export { waitFor };

/** Connects Playwright to the app and returns the application's page. */
export async function connect(app) {
  const endpoint = `http://127.0.0.1:${app.port}`;
  await waitFor('the remote-debugging port', async () => (await fetch(`${endpoint}/json/version`)).ok);
  app.browser = await chromium.connectOverCDP(endpoint, { noDefaults: true });
  app.page = await waitFor('the application page', async () => {
    for (const ctx of app.browser.contexts())
      for (const p of ctx.pages()) if (p.url().startsWith(appScheme)) return p;
    return null;
  });
  return app.page;
}

/** Mapped (viewable) top-level windows of the process titled "Zembrol". */
export function mappedWindows(app) {
  try {
    const out = execFileSync('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(app.pid), '--name', '^Zembrol$'],
      { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    return out.split('\n').filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

export function windowGeometry(id) {
  const out = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' });
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(out)?.[1]);
  return { width: num('Width'), height: num('Height'), mapState: /Map State:\s+(\w+)/.exec(out)?.[1] };
}

export function screenshotRoot(path) {
  try {
    execFileSync('import', ['-window', 'root', path], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

/** Calls a command through the page's bridge; resolves to {ok} or {err}. */
export function call(page, name, args) {
  return page.evaluate(async ([n, a]) => {
    try {
      return { ok: await window.__ZEMBROL__.invoke(n, a) };
    } catch (e) {
      return { err: e, type: typeof e };
    }
  }, [name, args]);
}
