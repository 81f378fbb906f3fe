// A static server for the built interface, on loopback only, answering with the release content security policy
// (the script's digest added to script-src, as the application shell serves it).
import { createHash } from 'node:crypto';
import { readFile, readdir } from 'node:fs/promises';
import { createServer } from 'node:http';
import { extname, join, normalize, resolve, sep } from 'node:path';

export const IPC_ORIGIN = 'http://ipc.localhost';

export function releasePolicy(scriptHash) {
  const src = scriptHash ? ` '${scriptHash}'` : '';
  return "default-src 'self'; script-src 'self'" + src + "; style-src 'self' 'unsafe-inline'; " +
    "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self' ipc: " + IPC_ORIGIN +
    "; object-src 'none'; base-uri 'none'; frame-src 'none'; form-action 'none'";
}

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

export async function startServer(rootDir) {
  const root = resolve(rootDir);
  const scripts = (await readdir(join(root, 'assets'))).filter((f) => f.endsWith('.js'));
  if (scripts.length !== 1) throw new Error(`expected one script in ${root}/assets, found ${scripts.length}`);
  const digest = createHash('sha256').update(await readFile(join(root, 'assets', scripts[0]))).digest('base64');
  const policy = releasePolicy(`sha256-${digest}`);
  const server = createServer(async (req, res) => {
    try {
      if (req.method !== 'GET' && req.method !== 'HEAD') {
        res.writeHead(405).end();
        return;
      }
      const url = new URL(req.url ?? '/', 'http://localhost');
      const rel = decodeURIComponent(url.pathname === '/' ? '/index.html' : url.pathname);
      const file = normalize(join(root, rel));
      if (file !== root && !file.startsWith(root + sep)) {
        res.writeHead(403).end();
        return;
      }
      const body = await readFile(file);
      res.writeHead(200, {
        'Content-Type': types[extname(file)] ?? 'application/octet-stream',
        'Content-Security-Policy': policy,
        'Cache-Control': 'no-store',
      });
      res.end(req.method === 'HEAD' ? undefined : body);
    } catch {
      res.writeHead(404, { 'Content-Security-Policy': policy }).end('not found');
    }
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    policy,
    close: () => new Promise((ok) => server.close(ok)),
  };
}
