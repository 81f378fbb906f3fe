// Desktop services that Xvfb lacks, for the real-window cases: a private session bus and the
// Python stand-ins that sit on it (a tray host, a notification server). Each stand-in answers
// JSON-line requests (see control.py); everything started here is killed when the run ends.
import { spawn, execFileSync } from 'node:child_process';
import { createInterface } from 'node:readline';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
// Debian's interpreter: the gi bindings are a Debian package, not something pip put elsewhere.
const python = '/usr/bin/python3';

const started = new Set();
process.on('exit', () => {
  for (const child of started) {
    try { process.kill(-child.pid, 'SIGKILL'); } catch { /* already gone */ }
  }
});

function track(child) {
  started.add(child);
  const exited = new Promise((r) => child.on('exit', (code, signal) => { started.delete(child); r({ code, signal }); }));
  return exited;
}

async function stopChild(child, exited) {
  try { process.kill(-child.pid, 'SIGTERM'); } catch { /* gone */ }
  const timer = setTimeout(() => { try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ } }, 3000);
  await exited;
  clearTimeout(timer);
}

function firstLine(stream, what, timeout = 10000) {
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: stream });
    const timer = setTimeout(() => reject(new Error(`${what}: no answer within ${timeout} ms`)), timeout);
    lines.once('line', (line) => { clearTimeout(timer); resolve({ line, lines }); });
    stream.once('end', () => { clearTimeout(timer); reject(new Error(`${what}: ended before answering`)); });
  });
}

/** A session bus of its own, so that what one case puts on it is seen by no other case. */
export async function startBus() {
  const child = spawn('dbus-daemon', ['--session', '--nofork', '--nopidfile', '--print-address=1'], {
    detached: true, stdio: ['ignore', 'pipe', 'pipe'],
  });
  const exited = track(child);
  child.stderr.resume(); // it warns when it may not raise its file limit, which is harmless here
  const { line } = await firstLine(child.stdout, 'dbus-daemon');
  return { address: line.trim(), env: { DBUS_SESSION_BUS_ADDRESS: line.trim() }, stop: () => stopChild(child, exited) };
}

/** Starts tests/window/standins/<name>.py on the bus and waits until it owns its names. */
export async function startStandin(name, bus) {
  const child = spawn(python, [join(here, `${name}.py`)], {
    detached: true,
    stdio: ['pipe', 'pipe', 'pipe'],
    env: { ...process.env, ...bus.env, PYTHONDONTWRITEBYTECODE: '1' },
  });
  const exited = track(child);
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  let ready;
  try {
    ready = await firstLine(child.stdout, name);
  } catch (e) {
    throw new Error(`${e.message}\n${stderr}`);
  }
  const notice = JSON.parse(ready.line);
  if (!notice.ready) throw new Error(`${name}: ${ready.line}\n${stderr}`);
  const waiting = new Map();
  let next = 1;
  ready.lines.on('line', (line) => {
    const msg = JSON.parse(line);
    const pending = waiting.get(msg.id);
    if (!pending) return;
    waiting.delete(msg.id);
    if ('err' in msg) pending.reject(new Error(`${name} ${pending.op}: ${msg.err}`));
    else pending.resolve(msg.ok);
  });
  exited.then(() => {
    for (const p of waiting.values()) p.reject(new Error(`${name} ended: ${stderr}`));
    waiting.clear();
  });
  return {
    names: notice.ready,
    get stderr() { return stderr; },
    request(op, args = {}) {
      const id = next++;
      return new Promise((resolve, reject) => {
        waiting.set(id, { resolve, reject, op });
        child.stdin.write(`${JSON.stringify({ id, op, ...args })}\n`);
      });
    },
    stop: () => stopChild(child, exited),
  };
}

/** What a window manager sends when the user closes the window (there is none under Xvfb). */
export function closeWindow(id) {
  execFileSync(python, [join(here, 'close_window.py'), String(id)], { stdio: ['ignore', 'ignore', 'pipe'] });
}
