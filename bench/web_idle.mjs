// The page's idle tab, in Debian's chromium (headless), served as scripts/web.sh serves it:
// the program at its start-up screen with nothing to do, SETTLE_S seconds (default 3) after it
// is shown, over IDLE_S seconds (default 60), in each layout LAYOUTS names (default
// "desk empty phone empty": 1200 x 1000, and a 390 x 844 phone with touch):
//   - the CPU time of the page's renderer process as a share of one core, and how often its
//     main thread (where the page's script and the program run) and all its threads were put
//     on a core, by thread name (/proc/PID/task/*/schedstat: run time in ns, times run), and
//     the whole browser's CPU time (SystemInfo.getProcessInfo, in clock ticks);
//   - the renderer main thread's busy time (the DevTools TaskDuration metric);
//   - what woke the page's script: its timers and animation frames (counted by wrapping
//     setTimeout, setInterval and requestAnimationFrame before the page's own script runs),
//     and the frames it showed.
// "empty" after a layout's name measures a page with nothing on it in that layout, the
// browser's own floor. Prints one line a page.
// Usage: node bench/web_idle.mjs SITE_DIR   (puppeteer-core from tests/web)
import fs from 'node:fs';
import path from 'node:path';
import { launchChromium, serveSite } from './web_browser.mjs';

const here = path.dirname(new URL(import.meta.url).pathname);
const site = path.resolve(process.argv[2] || path.join(here, '../build-web/site'));
const idleSeconds = Number(process.env.IDLE_S || 60);
const layouts = {
  desk: { width: 1200, height: 1000 },
  phone: { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true },
};
const chosen = (process.env.LAYOUTS || 'desk empty phone empty').split(/\s+/).filter((n) => n);
const empty = 'data:text/html,<!doctype html><meta name="viewport" content="width=device-width">' +
              '<title>empty</title>';

const { server, base } = await serveSite(site);
const { browser, done } = await launchChromium();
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
  const isEmpty = name === 'empty';
  if (!isEmpty) layout = name;
  const earlier = (await processes()).map((p) => p.id);
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.setViewport(layouts[layout]);
  await page.evaluateOnNewDocument(countWakeUps);
  await page.goto(isEmpty ? empty : base, { waitUntil: 'load' });
  if (!isEmpty) {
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
  console.log(`${isEmpty ? 'an empty page' : 'the page'}, ${layout} (${width} x ${height}), idle ${seconds.toFixed(0)} s: ` +
              `renderer ${share(renderer)} % (run ${r1.main[1] - r0.main[1]} times on its main ` +
              `thread (${spans.join(', ')} a 10 s), ${r1.all[1] - r0.all[1]} on all), main-thread tasks ${share(b1 - b0)} %, ` +
              `whole browser ${share(all)} % of one core; woke: ${w1.timeouts - w0.timeouts} ` +
              `timeouts, ${w1.intervals - w0.intervals} intervals, ${w1.frames - w0.frames} ` +
              `animation frames, ${w1.shown - w0.shown} frames shown; threads run: ${ran || 'none'}`);
  await context.close();
}
await done();
server.kill();
