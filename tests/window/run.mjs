// Runs every case group of the real-window suite (tests/window/*.test.mjs), one after the other.
// Needs an X display and a session bus: scripts/test runs it under xvfb-run and dbus-run-session.
import { readdirSync, mkdirSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { run } from 'node:test';
import { spec } from 'node:test/reporters';
import { artifacts, binary, top } from './harness.mjs';

if (!existsSync(binary)) {
  console.error(`window tests: ${binary} is missing; build first`);
  process.exit(1);
}
if (!process.env.DISPLAY) {
  console.error('window tests: no DISPLAY; run under xvfb-run');
  process.exit(1);
}
mkdirSync(artifacts, { recursive: true });

const dir = join(top, 'tests/window');
const only = process.argv.slice(2);
const files = readdirSync(dir)
  .filter((f) => f.endsWith('.test.mjs'))
  .filter((f) => only.length === 0 || only.some((o) => f.includes(o)))
  .sort()
  .map((f) => join(dir, f));

let failed = false;
const stream = run({ files, concurrency: 1, timeout: 180000 });
stream.on('test:fail', () => { failed = true; });
stream.compose(spec).pipe(process.stdout);
stream.on('end', () => { process.exitCode = failed ? 1 : 0; });
