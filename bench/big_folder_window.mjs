// The window part of bench/big-folder: the real application under Xvfb, driven over CDP. The
// bench HOME holds the big folder as HOME/<name>; the Explorer opens on HOME, and the figures are
// taken in the page itself:
//   - from the double click on the folder's row to the frame after the first of its rows is in the page;
//   - from the click on the size header to the frame after the new first row is in the page;
//   - the longest frame while the list scrolls down steadily for a few seconds, and how many exceed 50 ms;
//   - the peak resident memory of the application's processes (the shell and its engine's), sampled
//     throughout.
// Prints one JSON line.
//   node bench/big_folder_window.mjs HOME NAME COUNT
import { readdirSync, readFileSync } from 'node:fs';
import { connect, startApp, stopApp } from '../tests/window/harness.mjs';

const [home, name, count] = [process.argv[2], process.argv[3], Number(process.argv[4])];

// Resident memory of every process in the application's process group, in KiB.
function groupRss(pgid) {
  let total = 0;
  for (const pid of readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[2]) !== pgid) continue;  // the process group
      const rss = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
      if (rss) total += Number(rss[1]);
    } catch { /* gone meanwhile */ }
  }
  return total;
}

const app = await startApp({ home });
let peak = 0;
let idle = 0;
const sampler = setInterval(() => { peak = Math.max(peak, groupRss(app.pid)); }, 100);
try {
  const page = await connect(app);
  await page.locator('nav button[data-section="analysis"]').waitFor({ timeout: 60000 });
  await page.locator('nav button[data-section="analysis"]').click();
  await page.getByRole('tab', { name: 'Explorateur', exact: true }).click();
  const row = page.getByRole('row').filter({ hasText: name });
  await row.waitFor({ timeout: 60000 });
  idle = groupRss(app.pid);

  // Resolves with the time from the next event of that type to the frame after the one in
  // which `ready` first holds.
  const arm = (type, ready) => page.evaluate(([t, body]) => {
    const test = new Function(body);
    window.__timed = new Promise((resolve) => {
      window.addEventListener(t, (e) => {
        const start = e.timeStamp;
        const check = () => (test() ? requestAnimationFrame(() => resolve(performance.now() - start)) : requestAnimationFrame(check));
        requestAnimationFrame(check);
      }, { capture: true, once: true });
    });
  }, [type, ready]);

  await arm('dblclick', `return document.querySelector('.file-scroll .file-row[data-path*="/${name}/"]') !== null;`);
  await row.dblclick();
  const firstPaint = await page.evaluate(() => window.__timed);
  await page.locator('.toolbar-count', { hasText: new RegExp(`^${count.toLocaleString('fr-FR').replace(/\s/g, '\\s')} éléments`) })
    .waitFor({ timeout: 60000 });

  // Largest first now; one click on the size header sorts smallest first.
  const firstBefore = await page.locator('.file-scroll .file-row[data-path]').first().getAttribute('data-path');
  await arm('click', `const r = document.querySelector('.file-scroll .file-row[data-path]'); return r && r.dataset.path !== ${JSON.stringify(firstBefore)};`);
  await page.getByRole('button', { name: 'Taille ↓', exact: true }).click();
  const resort = await page.evaluate(() => window.__timed);

  // Scrolls the list by a screen's worth every frame for 3 s and keeps the frame times.
  const frames = await page.evaluate(() => new Promise((resolve) => {
    const el = document.querySelector('.file-scroll');
    const times = [];
    let last = performance.now();
    const until = last + 3000;
    const step = (now) => {
      times.push(now - last);
      last = now;
      el.scrollTop += el.clientHeight;
      if (now < until && el.scrollTop + el.clientHeight < el.scrollHeight) requestAnimationFrame(step);
      else resolve(times);
    };
    requestAnimationFrame(step);
  }));
  const longest = Math.max(...frames.slice(1));
  const over50 = frames.slice(1).filter((t) => t > 50).length;
  console.log(JSON.stringify({
    count, firstPaintMs: Math.round(firstPaint), resortMs: Math.round(resort), frames: frames.length - 1,
    longestFrameMs: Math.round(longest), framesOver50ms: over50, idleRssKiB: idle, peakRssKiB: peak,
  }));
} finally {
  clearInterval(sampler);
  await stopApp(app, { keepHome: true });
}
