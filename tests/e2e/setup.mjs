// The shared set-up of the browser suites: the built page served with the release policy, and one
// headless Chromium. `browser` and `server` are live bindings, set once `useBrowser`'s hook ran.
import { mkdir } from 'node:fs/promises';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startServer } from './server.mjs';

export const top = fileURLToPath(new URL('../..', import.meta.url));
export const artifacts = `${top}test-artifacts`;
export let server;
export let browser;

export function useBrowser() {
  before(async () => {
    server = await startServer(`${top}dist`);
    await mkdir(artifacts, { recursive: true });
    browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
        '--disable-sync', '--no-first-run', '--disable-quic'],
    });
  });

  after(async () => {
    await browser?.close();
    await server?.close();
  });
}
