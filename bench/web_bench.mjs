// The page's figures, in Debian's chromium (headless), from a local server:
//   - page load to picture visible: from the start of navigation until the frame that shows
//     the start-up screen has been drawn into the canvas, for a first visit (the sample
//     picture is written first) and for a return (the stored picture is loaded);
//   - the .wasm and .js sizes, raw, gzip -9 and brotli;
//   - idle CPU of the tab over IDLE_S seconds (default 10): the renderer main thread's busy
//     time (the DevTools TaskDuration metric) as a share of one core;
//   - f.3 (a full redraw) to the frame that shows it: from the key event's time stamp until the
//     frame is drawn into the canvas, COUNT (20) presses a run.
// Every figure is the median of RUNS (default 5) runs. Prints "name value" lines.
// Usage: node bench/web_bench.mjs SITE_DIR   (puppeteer-core from tests/web)
import { createRequire } from 'node:module';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';

const here = path.dirname(new URL(import.meta.url).pathname);
const require = createRequire(path.join(here, '../tests/web/package.json'));
const puppeteer = require('puppeteer-core');
const site = path.resolve(process.argv[2] || path.join(here, '../build-web/site'));
const runs = Number(process.env.RUNS || 5);
const idleSeconds = Number(process.env.IDLE_S || 10);
const presses = 20;

const median = (v) => { const s = [...v].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm' };
const server = http.createServer((req, res) => {
  let file = path.join(site, new URL(req.url, 'http://x').pathname);
  if (file.endsWith('/')) file = path.join(file, 'index.html');
  if (!file.startsWith(site) || !fs.existsSync(file)) { res.writeHead(404); res.end(); return; }
  res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
  fs.createReadStream(file).pipe(res);
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}/`;

for (const name of ['maskpaint.wasm', 'maskpaint.js']) {
  const bytes = fs.readFileSync(path.join(site, name));
  const gz = zlib.gzipSync(bytes, { level: 9 }).length;
  const br = zlib.brotliCompressSync(bytes).length;
  console.log(`${name} bytes ${bytes.length} gzip ${gz} brotli ${br}`);
}

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'maskpaint-bench-'));
const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  `--user-data-dir=${profile}`];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true, args,
  ignoreDefaultArgs: ['--headless=new'],
});

const shown = () => window.maskpaint && maskpaint.stats.frames > 0 && maskpaint.idle();
const figures = { first: [], again: [], idle: [], f3: [] };
for (let r = 0; r < runs; ++r) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.setViewport({ width: 1200, height: 1000 });
  for (const visit of ['first', 'again']) {
    await page.goto(base, { waitUntil: 'load' });
    await page.waitForFunction(shown, { polling: 5, timeout: 30000 });
    figures[visit].push(await page.evaluate(() => maskpaint.stats.firstFrame));
  }
  await new Promise((res) => setTimeout(res, 1000));
  const cdp = await page.createCDPSession();
  await cdp.send('Performance.enable');
  const busy = async () => (await cdp.send('Performance.getMetrics')).metrics
    .find((m) => m.name === 'TaskDuration').value;
  const b0 = await busy(), t0 = Date.now();
  await new Promise((res) => setTimeout(res, idleSeconds * 1000));
  figures.idle.push(100 * (await busy() - b0) / ((Date.now() - t0) / 1000));
  await page.focus('#display');
  for (let i = 0; i < presses; ++i) {
    const before = await page.evaluate(() => maskpaint.stats.frames);
    await page.keyboard.press('F3');
    await page.waitForFunction((n) => maskpaint.stats.frames > n && maskpaint.idle(),
                               { polling: 5 }, before);
    figures.f3.push(await page.evaluate(() => maskpaint.stats.lastFrame - maskpaint.stats.lastKey));
    await new Promise((res) => setTimeout(res, 50));
  }
  await context.close();
}
await browser.close();
server.close();
fs.rmSync(profile, { recursive: true, force: true });

console.log(`picture visible, first visit: ${median(figures.first).toFixed(0)} ms`);
console.log(`picture visible, return visit: ${median(figures.again).toFixed(0)} ms`);
console.log(`idle CPU over ${idleSeconds} s: ${median(figures.idle).toFixed(2)} % of one core`);
console.log(`f.3 to frame: ${median(figures.f3).toFixed(1)} ms (median of ${figures.f3.length})`);
