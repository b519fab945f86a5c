// The page's figures, in Debian's chromium (headless), from a local server:
//   - page load to picture visible: from the start of navigation until the frame that shows
//     the start-up screen has been drawn into the canvas, for a first visit (the sample
//     picture is written first) and for a return (the stored picture is loaded);
//   - the .wasm and .js sizes, raw, zopfli's gzip (what web.sh sends), gzip -9, zlib's level 9
//     and brotli;
//   - idle CPU of the tab over IDLE_S seconds (default 10): the renderer main thread's busy
//     time (the DevTools TaskDuration metric) as a share of one core;
//   - f.3 (a full redraw) to the frame that shows it: from the key event's time stamp until the
//     frame is drawn into the canvas, COUNT (20) presses a run.
//   - where a visit's time goes: navigation start to the end of the .wasm's and the glyph
//     atlas's responses, and to each step of the start the page marks (performance marks
//     'maskpaint ...': the module instantiated, the browser's storage read, the files in place,
//     the program's main, the first frame handed over, drawn into the canvas, and shown: the
//     first task after the paint that follows).
// The figures are times from the navigation's start (performance.now() in the page), so the
// browser's own start-up is not in them; a first visit is in a browser context of its own
// (nothing kept, a renderer process of its own), a return visit the same tab loaded again.
// Every figure is the median of RUNS (default 5) runs. Each site is served by scripts/web.sh
// --serve, as the page is served (types, gzip, revalidation), so that a return visit finds what
// the browser keeps. Several sites take turns, run by run, and each gets its own lines.
// Usage: node bench/web_bench.mjs SITE_DIR...   (puppeteer-core from tests/web)
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { launchChromium, serveSite } from './web_browser.mjs';

const here = path.dirname(new URL(import.meta.url).pathname);
const sites = (process.argv.length > 2 ? process.argv.slice(2) : [path.join(here, '../build-web/site')])
  .map((d) => path.resolve(d));
const runs = Number(process.env.RUNS || 5);
const idleSeconds = Number(process.env.IDLE_S || 10);
const presses = 20;

const median = (v) => { const s = [...v].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

const servers = [];
for (const site of sites) servers.push(await serveSite(site));

for (const { site } of servers) {
  for (const name of ['maskpaint.wasm', 'maskpaint.js']) {
    const bytes = fs.readFileSync(path.join(site, name));
    const packed = (command, args) => {
      const r = spawnSync(command, [...args, path.join(site, name)], { maxBuffer: 1 << 26 });
      return r.status === 0 ? r.stdout.length : '-';
    };
    const zo = packed('zopfli', ['--i5', '-c']), gz = packed('gzip', ['-9nc']);
    const zl = zlib.gzipSync(bytes, { level: 9 }).length;
    const br = zlib.brotliCompressSync(bytes).length;
    console.log(`${site} ${name} bytes ${bytes.length} zopfli ${zo} gzip -9 ${gz} zlib 9 ${zl} brotli ${br}`);
  }
}

const { browser, done } = await launchChromium();

const shown = () => window.maskpaint && maskpaint.stats.frames > 0 && maskpaint.idle();
// Navigation start to the end of each response and to the program's main, and the first frame.
const marks = () => {
  const end = (name) => {
    const e = performance.getEntriesByType('resource').find((r) => r.name.endsWith('/' + name));
    return e ? e.responseEnd : null;
  };
  const steps = {};
  for (const m of performance.getEntriesByType('mark')) {
    if (m.name.startsWith('maskpaint ')) steps[m.name.slice(10)] = m.startTime;
  }
  return { wasm: end('maskpaint.wasm'), glyphs: end('glyphs.bin'),
           instantiated: maskpaint.stats.instantiated || null, ...steps, frame: maskpaint.stats.firstFrame };
};
const steps = ['wasm', 'glyphs', 'instantiated', 'storage read', 'files read', 'main', 'frame handed',
  'frame drawn', 'frame shown'];
const figures = servers.map(() => ({ first: [], again: [], idle: [], f3: [], firstMarks: [], againMarks: [] }));
for (let r = 0; r < runs; ++r) {
  for (let s = 0; s < servers.length; ++s) {
    const { base } = servers[(s + r) % servers.length];
    const fig = figures[(s + r) % servers.length];
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    await page.setViewport({ width: 1200, height: 1000 });
    let visited = true;
    for (const visit of ['first', 'again']) {
      try {
        await page.goto(base, { waitUntil: 'load' });
        await page.waitForFunction(shown, { polling: 5, timeout: 30000 });
      } catch (e) {
        // On a loaded machine a visit can time out: said, and the run left out.
        console.log(`${servers[(s + r) % servers.length].site}: the ${visit} visit of run ${r + 1}: ${e.message}`);
        visited = false;
        break;
      }
      const m = await page.evaluate(marks);
      fig[visit].push(m.frame);
      fig[visit + 'Marks'].push(m);
    }
    if (!visited) {
      await context.close();
      continue;
    }
    await new Promise((res) => setTimeout(res, 1000));
    const cdp = await page.createCDPSession();
    await cdp.send('Performance.enable');
    const busy = async () => (await cdp.send('Performance.getMetrics')).metrics
      .find((m) => m.name === 'TaskDuration').value;
    const b0 = await busy(), t0 = Date.now();
    await new Promise((res) => setTimeout(res, idleSeconds * 1000));
    fig.idle.push(100 * (await busy() - b0) / ((Date.now() - t0) / 1000));
    await page.focus('#display');
    for (let i = 0; i < presses; ++i) {
      const before = await page.evaluate(() => maskpaint.stats.frames);
      await page.keyboard.press('F3');
      await page.waitForFunction((n) => maskpaint.stats.frames > n && maskpaint.idle(),
                                 { polling: 5 }, before);
      fig.f3.push(await page.evaluate(() => maskpaint.stats.lastFrame - maskpaint.stats.lastKey));
      await new Promise((res) => setTimeout(res, 50));
    }
    await context.close();
  }
}
await done();
for (const { server } of servers) server.kill();

const where = (list) => steps.map((k) => {
  const v = list.map((m) => m[k]).filter((x) => x !== null && x !== undefined);
  return `${k} ${v.length ? median(v).toFixed(0) : '-'}`;
}).join(', ');
console.log(`load average at the end: ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
servers.forEach(({ site }, i) => {
  const f = figures[i];
  console.log(`== ${site}`);
  console.log(`picture visible, first visit: ${median(f.first).toFixed(0)} ms (of ${f.first.map((v) => v.toFixed(0)).join(', ')}; ` +
              `the start's steps at ${where(f.firstMarks)} ms)`);
  console.log(`picture visible, return visit: ${median(f.again).toFixed(0)} ms (of ${f.again.map((v) => v.toFixed(0)).join(', ')}; ` +
              `the start's steps at ${where(f.againMarks)} ms)`);
  console.log(`idle CPU over ${idleSeconds} s: ${median(f.idle).toFixed(2)} % of one core`);
  console.log(`f.3 to frame: ${median(f.f3).toFixed(1)} ms (median of ${f.f3.length})`);
});
