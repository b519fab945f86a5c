// The page's idle tab, in Debian's chromium (headless), from a local server: the program at its
// start-up screen with nothing to do, SETTLE_S seconds (default 3) after it is shown, over
// IDLE_S seconds (default 60), in each layout LAYOUTS
// names (default "desk phone": 1200 x 1000, and a 390 x 844 phone with touch):
//   - the CPU time of the page's renderer process as a share of one core, and how often its
//     main thread (where the page's script and the program run) and all its
//     threads were put on a core (from /proc/PID/task/*/schedstat: run time in ns, times run),
//     and the whole browser's CPU time (SystemInfo.getProcessInfo, in clock ticks);
//   - the renderer main thread's busy time (the DevTools TaskDuration metric);
//   - what woke the page: its timers, animation frames and the host's returns from its wait
//     (counted by wrapping setTimeout, setInterval and requestAnimationFrame before the page's
//     own script runs).
// "empty" after a layout's name (LAYOUTS="desk empty") measures a page with nothing on it
// beside it, the browser's own floor. Prints one line a layout. Usage: node bench/web_idle.mjs SITE_DIR   (puppeteer-core from
// tests/web)
import { createRequire } from 'node:module';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

const here = path.dirname(new URL(import.meta.url).pathname);
const require = createRequire(path.join(here, '../tests/web/package.json'));
const puppeteer = require('puppeteer-core');
const site = path.resolve(process.argv[2] || path.join(here, '../build-web/site'));
const idleSeconds = Number(process.env.IDLE_S || 60);
const layouts = {
  desk: { width: 1200, height: 1000 },
  phone: { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true },
};
const chosen = (process.env.LAYOUTS || 'desk empty phone empty').split(/\s+/).filter((n) => n);

const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm',
  '.webmanifest': 'application/manifest+json', '.svg': 'image/svg+xml', '.png': 'image/png' };
const server = http.createServer((req, res) => {
  if (req.url === '/empty.html') {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<!doctype html><meta name="viewport" content="width=device-width"><title>empty</title>');
    return;
  }
  let file = path.join(site, new URL(req.url, 'http://x').pathname);
  if (file.endsWith('/')) file = path.join(file, 'index.html');
  if (!file.startsWith(site) || !fs.existsSync(file)) { res.writeHead(404); res.end(); return; }
  res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
  fs.createReadStream(file).pipe(res);
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}/`;

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'maskpaint-idle-'));
const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  `--user-data-dir=${profile}`];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true, args,
  ignoreDefaultArgs: ['--headless=new'],
});
const system = await browser.target().createCDPSession();
const processes = async () => (await system.send('SystemInfo.getProcessInfo')).processInfo;

// Counts each callback of the page's timers and animation frames as it runs.
function countWakeUps() {
  window.wakeUps = { timeouts: 0, intervals: 0, frames: 0 };
  const wrap = (name, kind) => {
    const original = window[name].bind(window);
    window[name] = (f, ...rest) => original((...a) => { ++window.wakeUps[kind]; return f(...a); },
                                            ...rest);
  };
  wrap('setTimeout', 'timeouts');
  wrap('setInterval', 'intervals');
  wrap('requestAnimationFrame', 'frames');
}

// The renderer's threads from /proc: [run ns, times run] for its main thread, for all, and
// the times run by thread name.
function threads(pid) {
  const main = [0, 0], all = [0, 0], named = {};
  for (const t of fs.readdirSync(`/proc/${pid}/task`)) {
    let stat, name;
    try {
      stat = fs.readFileSync(`/proc/${pid}/task/${t}/schedstat`, 'utf8').trim().split(' ');
      name = t === String(pid) ? 'main' : fs.readFileSync(`/proc/${pid}/task/${t}/comm`, 'utf8').trim();
    } catch (e) {
      continue; // the thread ended
    }
    const ns = Number(stat[0]), runs = Number(stat[2]);
    all[0] += ns; all[1] += runs;
    named[name] = (named[name] || 0) + runs;
    if (t === String(pid)) { main[0] += ns; main[1] += runs; }
  }
  return { main, all, named };
}

let layout = null;
for (const name of chosen) {
  const empty = name === 'empty';
  if (!empty) layout = name;
  const earlier = (await processes()).map((p) => p.id);
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.setViewport(layouts[layout]);
  await page.evaluateOnNewDocument(countWakeUps);
  await page.goto(base + (empty ? 'empty.html' : ''), { waitUntil: 'load' });
  if (!empty) {
    await page.waitForFunction(() => window.maskpaint && maskpaint.stats.frames > 0 &&
                                     maskpaint.idle() && maskpaint.laidOut(),
                               { polling: 20, timeout: 30000 });
  }
  // The service worker's install and the storage's first write settle first (and, with a
  // longer SETTLE_S, the renderer's own work some 30 s after a page is loaded, which an empty
  // page shows as well).
  await new Promise((res) => setTimeout(res, Number(process.env.SETTLE_S || 3) * 1000));
  const cdp = await page.createCDPSession();
  await cdp.send('Performance.enable');
  const busy = async () => (await cdp.send('Performance.getMetrics')).metrics
    .find((m) => m.name === 'TaskDuration').value;
  const woke = () => page.evaluate(() => ({ ...window.wakeUps,
                                            shown: window.maskpaint ? maskpaint.stats.frames : 0 }));
  const before = await processes();
  // The page's renderer: of those started for this page, the one with the most CPU time.
  const pid = before.filter((p) => p.type === 'renderer' && !earlier.includes(p.id))
    .sort((a, b) => b.cpuTime - a.cpuTime)[0].id;
  // Nothing is asked of the page between the two readings of its threads.
  const b0 = await busy(), w0 = await woke();
  const r0 = threads(pid), t0 = Date.now();
  // The main thread's runs ten seconds at a time, to show when the renderer wakes.
  const spans = [];
  for (let at = 0, last = r0.main[1]; at < idleSeconds; at += 10) {
    await new Promise((res) => setTimeout(res, Math.min(10, idleSeconds - at) * 1000));
    const now = threads(pid).main[1];
    spans.push(now - last);
    last = now;
  }
  const r1 = threads(pid), seconds = (Date.now() - t0) / 1000;
  const b1 = await busy(), w1 = await woke();
  const after = await processes();
  const all = after.map((p) => {
    const was = before.find((q) => q.id === p.id);
    return p.cpuTime - (was ? was.cpuTime : 0);
  }).reduce((a, b) => a + b, 0);
  const renderer = (r1.all[0] - r0.all[0]) / 1e9;
  const share = (s) => (100 * s / seconds).toFixed(3);
  const ran = Object.entries(r1.named).map(([n, runs]) => [n, runs - (r0.named[n] || 0)])
    .filter(([, runs]) => runs > 0).sort((a, b) => b[1] - a[1])
    .map(([n, runs]) => `${n} ${runs}`).join(', ');
  const { width, height } = layouts[layout];
  console.log(`${empty ? 'an empty page' : 'the page'}, ${layout} (${width} x ${height}), idle ${seconds.toFixed(0)} s: ` +
              `renderer ${share(renderer)} % (run ${r1.main[1] - r0.main[1]} times on its main ` +
              `thread (${spans.join(', ')} a 10 s), ${r1.all[1] - r0.all[1]} on all), main-thread tasks ${share(b1 - b0)} %, ` +
              `whole browser ${share(all)} % of one core; woke: ${w1.timeouts - w0.timeouts} ` +
              `timeouts, ${w1.intervals - w0.intervals} intervals, ${w1.frames - w0.frames} ` +
              `animation frames, ${w1.shown - w0.shown} frames shown; threads run: ${ran || 'none'}`);
  await context.close();
}
await browser.close();
server.close();
fs.rmSync(profile, { recursive: true, force: true });
