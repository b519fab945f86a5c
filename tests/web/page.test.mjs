// The page in Debian's chromium, headless, driven by puppeteer-core: the same program as the
// runner, so every check compares the page with maskpaint-headless or vel on the same input.
//   MASKPAINT_BIN_DIR  the native build's bin folder (maskpaint-headless, vel, make-sample)
//   MASKPAINT_SITE     the built site (build-web/site)
//   CHROMIUM           the browser (default /usr/bin/chromium)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import zlib from 'node:zlib';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const here = path.dirname(new URL(import.meta.url).pathname);
const root = path.resolve(here, '../..');
const bin = process.env.MASKPAINT_BIN_DIR || path.join(root, 'build/bin');
const site = process.env.MASKPAINT_SITE || path.join(root, 'build-web/site');
const W = 1120, H = 750;

let server, base, browser, tmp;

// ---- a static server for the site, on a free port of this computer only ----
function serve() {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm',
    '.webmanifest': 'application/manifest+json', '.svg': 'image/svg+xml', '.png': 'image/png' };
  return new Promise((resolve) => {
    const s = http.createServer((req, res) => {
      const file = path.join(site, decodeURIComponent(new URL(req.url, 'http://x').pathname));
      const name = file.endsWith('/') ? path.join(file, 'index.html') : file;
      if (!name.startsWith(site) || !fs.existsSync(name) || fs.statSync(name).isDirectory()) {
        res.writeHead(404);
        res.end();
        return;
      }
      res.writeHead(200, { 'Content-Type': types[path.extname(name)] || 'application/octet-stream' });
      fs.createReadStream(name).pipe(res);
    });
    s.listen(0, '127.0.0.1', () => resolve(s));
  });
}

before(async () => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'maskpaint-web-'));
  server = await serve();
  base = `http://127.0.0.1:${server.address().port}/`;
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--user-data-dir=${path.join(tmp, 'profile')}`];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true, args, ignoreDefaultArgs: ['--headless=new'],
  });
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
  fs.rmSync(tmp, { recursive: true, force: true });
});

// ---- the page ----

// A page in a browser context of its own: storage as a fresh visitor finds it. Its dialogs
// are accepted unless onDialog takes them.
async function freshPage(onDialog = (d) => d.accept()) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  page.on('pageerror', (e) => console.error('page error:', e.message));
  page.on('dialog', onDialog);
  await page.setViewport({ width: 1200, height: 1000 });
  return page;
}

async function open(page, query = '') {
  await page.goto(base + query, { waitUntil: 'load' });
  await idle(page);
}

// The program has worked off every input and the screen is shown, at the size its box gives
// it: after a new viewport the page lays the screen out again a moment later, and a pointer
// placed by the old layout would land on another screen pixel.
async function idle(page) {
  await page.waitForFunction(() => window.maskpaint && maskpaint.stats.frames > 0 &&
                                   maskpaint.idle() && maskpaint.laidOut(),
                             { timeout: 30000, polling: 20 });
}

// The page's screen: RGBA bytes of the 1120 x 750 canvas the program is drawn into.
async function screen(page) {
  const b64 = await page.evaluate(() => {
    const d = maskpaint.screen.getContext('2d').getImageData(0, 0, 1120, 750).data;
    let s = '';
    for (let i = 0; i < d.length; i += 0x8000) {
      s += String.fromCharCode.apply(null, d.subarray(i, i + 0x8000));
    }
    return btoa(s);
  });
  return Buffer.from(b64, 'base64');
}

async function pageFile(page, name) {
  const b64 = await page.evaluate((n) => {
    const d = maskpaint.file(n);
    if (!d) return null;
    let s = '';
    for (let i = 0; i < d.length; i += 0x8000) {
      s += String.fromCharCode.apply(null, d.subarray(i, i + 0x8000));
    }
    return btoa(s);
  }, name);
  return b64 === null ? null : Buffer.from(b64, 'base64');
}

// Screen pixel (x, y) as the page's pointer sees it: the middle of the pixel on the canvas.
async function client(page, x, y) {
  const r = await page.evaluate(() => {
    const b = document.getElementById('display').getBoundingClientRect();
    return { left: b.left, top: b.top, width: b.width, height: b.height };
  });
  return [r.left + (x + 0.5) * r.width / W, r.top + (y + 0.5) * r.height / H];
}

// One step of a session, for the page and as runner script lines.
const steps = {
  move: (x, y) => ({
    page: async (p) => { const [cx, cy] = await client(p, x, y); await p.mouse.move(cx, cy); },
    script: `move ${x} ${y}\nrun`,
  }),
  down: (button = 'left') => ({
    page: async (p) => p.mouse.down({ button }),
    script: `down ${button}\nrun`,
  }),
  up: (button = 'left') => ({
    page: async (p) => p.mouse.up({ button }),
    script: `up ${button}\nrun`,
  }),
  // A function key, with CTRL held when asked: f.n gives n + 61h as key code, CTRL + 91h.
  fkey: (n, ctrl = false) => ({
    page: async (p) => {
      if (ctrl) await p.keyboard.down('Control');
      await p.keyboard.press('F' + n);
      if (ctrl) await p.keyboard.up('Control');
    },
    script: `key ${((ctrl ? 0x91 : 0x61) + n).toString(16).toUpperCase()} 00\nrun`,
  }),
  // The host's rewind keys: Alt+Z one step back, Alt+Y one forward again.
  rewind: () => ({
    page: async (p) => { await p.keyboard.down('Alt'); await p.keyboard.press('KeyZ'); await p.keyboard.up('Alt'); },
    script: 'rewind\nrun',
  }),
  forward: () => ({
    page: async (p) => { await p.keyboard.down('Alt'); await p.keyboard.press('KeyY'); await p.keyboard.up('Alt'); },
    script: 'redo\nrun',
  }),
};

async function drive(page, session) {
  for (const s of session) {
    await s.page(page);
    await idle(page);
  }
}

// ---- the runner ----

function makeDir(name) {
  const d = path.join(tmp, name);
  fs.mkdirSync(d, { recursive: true });
  return d;
}

// A picture directory named after `name` holding a copy of the picture file vel.
function sampleDirWith(name, vel) {
  const d = makeDir(path.basename(name) + '-' + path.basename(vel, '.vel'));
  fs.copyFileSync(vel, path.join(d, 'IMAGE.VEL'));
  return d;
}

function sampleDir(name) {
  const d = makeDir(name);
  execFileSync(path.join(bin, 'make-sample'), [path.join(d, 'IMAGE.VEL')]);
  return d;
}

// Runs the runner over dir with the script lines; returns the final shot as RGB bytes.
function runner(dir, lines) {
  const shot = path.join(dir, 'shot.ppm');
  const script = path.join(dir, 'script.txt');
  fs.writeFileSync(script, ['run', ...lines, `shot ${shot}`, ''].join('\n'));
  const r = spawnSync(path.join(bin, 'maskpaint-headless'), ['--dir', dir, '--script', script]);
  assert.ok(fs.existsSync(shot), `the runner wrote no shot: ${r.stderr}`);
  return readPpm(shot);
}

function readPpm(file) {
  const data = fs.readFileSync(file);
  const header = data.subarray(0, 20).toString('latin1').split(/\s+/);
  assert.equal(header[0], 'P6');
  const offset = data.length - W * H * 3;
  assert.equal(`${header[1]} ${header[2]}`, `${W} ${H}`);
  return data.subarray(offset);
}

// The page's canvas (RGBA) equals the runner's shot (RGB), except within the mouse arrow's
// 11 x 17 box at the driver's position, which the runner's shots leave out.
async function assertSameScreen(page, rgb, what) {
  const rgba = await screen(page);
  const [mx, my, shown] = await page.evaluate(() => maskpaint.mouse());
  let first = null, count = 0;
  for (let y = 0; y < H; ++y) {
    for (let x = 0; x < W; ++x) {
      if (shown && x >= mx && x < mx + 11 && y >= my && y < my + 17) continue;
      const i = y * W + x;
      if (rgba[4 * i] !== rgb[3 * i] || rgba[4 * i + 1] !== rgb[3 * i + 1] ||
          rgba[4 * i + 2] !== rgb[3 * i + 2] || rgba[4 * i + 3] !== 255) {
        if (!first) first = [x, y];
        ++count;
      }
    }
  }
  assert.equal(count, 0, `${what}: ${count} pixels differ, the first at ${first}`);
}

// ---- the checks ----

test('the start-up screen equals the runner\'s shot of the sample picture', async () => {
  const page = await freshPage();
  await open(page);
  assert.match(await page.evaluate(() => maskpaint.text()), /Loaded\./);
  await assertSameScreen(page, runner(sampleDir('start-up'), []), 'start-up');
  const sample = fs.readFileSync(path.join(tmp, 'start-up', 'IMAGE.VEL'));
  assert.ok(sample.equals(await pageFile(page, 'IMAGE.VEL')), 'the page starts on the sample');
  await page.browserContext().close();
});

test('a painting session gives the runner\'s screen and IMAGE.VEL', async () => {
  const session = [
    steps.move(500, 300), steps.down(), steps.move(520, 310), steps.move(560, 340),
    steps.move(600, 345), steps.up(),
    steps.fkey(1), steps.move(700, 400), steps.down(), steps.move(650, 450), steps.up(),
    steps.fkey(3), steps.move(100, 100), steps.down(), steps.move(180, 140), steps.up(),
    steps.fkey(9, true), steps.fkey(4), steps.fkey(3), steps.fkey(10),
    steps.move(30, 620), steps.down(), steps.up(),
  ];
  const page = await freshPage();
  await open(page);
  await drive(page, session);
  const dir = sampleDir('painting');
  const shot = runner(dir, session.map((s) => s.script));
  await assertSameScreen(page, shot, 'after the session');
  const saved = await pageFile(page, 'IMAGE.VEL');
  assert.ok(saved.equals(fs.readFileSync(path.join(dir, 'IMAGE.VEL'))), 'IMAGE.VEL differs');
  assert.ok(!saved.equals(fs.readFileSync(path.join(tmp, 'start-up', 'IMAGE.VEL'))),
            'the session painted nothing');
  await page.browserContext().close();
});

test('a key pressed with Alt stays the host\'s until let go, Alt let go first or not', async () => {
  // Alt+Z and then Z held on after Alt is up (puppeteer's second press of a key still down is
  // its repeat): Alt+Z takes f.1 back and no z reaches the program, whose screen is the
  // runner's after f.1 and one rewind.
  const page = await freshPage();
  await open(page);
  await drive(page, [steps.fkey(1), {
    page: async (p) => {
      await p.keyboard.down('Alt');
      await p.keyboard.down('KeyZ');
      await p.keyboard.up('Alt');
      await p.keyboard.down('KeyZ');
      await p.keyboard.down('KeyZ');
      await p.keyboard.up('KeyZ');
    },
  }]);
  await assertSameScreen(page, runner(sampleDir('alt-z'),
    ['rewind-on', steps.fkey(1).script, steps.rewind().script]), 'after Alt+Z');
  await page.browserContext().close();
});

test('a saved stroke and a snapshot are there after a reload', async () => {
  const page = await freshPage();
  await open(page);
  await drive(page, [steps.move(400, 250), steps.down(), steps.move(460, 280), steps.up(),
                     steps.fkey(10)]);
  const saved = await pageFile(page, 'IMAGE.VEL');
  await page.waitForFunction(() => maskpaint.stored(), { timeout: 10000 });
  await page.reload({ waitUntil: 'load' });
  await idle(page);
  assert.ok(saved.equals(await pageFile(page, 'IMAGE.VEL')), 'the saved picture is gone');
  const dir = makeDir('persistence');
  fs.writeFileSync(path.join(dir, 'IMAGE.VEL'), saved);
  await assertSameScreen(page, runner(dir, []), 'after the reload');

  assert.doesNotMatch(await page.evaluate(() => maskpaint.text()), /HAS_DATA/);
  await drive(page, [steps.fkey(9, true)]);
  assert.match(await page.evaluate(() => maskpaint.text()), /HAS_DATA/);
  await page.waitForFunction(() => maskpaint.stored(), { timeout: 10000 });
  await page.reload({ waitUntil: 'load' });
  await idle(page);
  const text = await page.evaluate(() => maskpaint.text());
  assert.equal((text.match(/HAS_DATA/g) || []).length, 1, text);
  await page.browserContext().close();
});

// ---- pictures in: the browser decodes, vel's code makes the layer ----

// An 8-bit RGBA PNG of w x h, pixel(x, y) giving [r, g, b, a].
function rgbaPng(w, h, pixel) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xFFFFFFFF;
    for (const b of buf) c = crcTable[(c ^ b) & 0xFF] ^ (c >>> 8);
    return (c ^ 0xFFFFFFFF) >>> 0;
  };
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, 'latin1');
    data.copy(out, 8);
    out.writeUInt32BE(crc(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 6, 0, 0, 0], 8); // 8 bits, RGBA, deflate, no filter method, not interlaced
  const raw = Buffer.alloc(h * (1 + w * 4));
  for (let y = 0; y < h; ++y) {
    for (let x = 0; x < w; ++x) raw.set(pixel(x, y), y * (1 + w * 4) + 1 + x * 4);
  }
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A]),
    chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// Opens a picture in the page (the Open button, or dropped on the screen), sets the import
// panel's options, looks at the preview and takes it.
async function importInPage(page, file, { drop = false, options = {} } = {}) {
  if (drop) {
    const bytes = fs.readFileSync(file).toString('base64');
    await page.evaluate((b64, name) => {
      const data = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const dt = new DataTransfer();
      dt.items.add(new File([data], name));
      document.getElementById('display').dispatchEvent(
        new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    }, bytes, path.basename(file));
  } else {
    await (await page.$('#picker')).uploadFile(file);
  }
  await page.waitForFunction(() => !document.getElementById('import').hidden, { timeout: 10000 });
  for (const [id, value] of Object.entries(options)) {
    await page.$eval('#import-' + id, (e, v) => {
      e.value = v;
      e.dispatchEvent(new Event('change'));
    }, value);
  }
  const preview = await page.$eval('#import-preview', (c) =>
    Array.from(c.getContext('2d').getImageData(0, 0, 640, 400).data));
  await page.click('#import-take');
  await page.waitForFunction(() => /^Imported/.test(maskpaint.message()), { timeout: 10000 });
  await idle(page);
  return Buffer.from(preview);
}

// vel export's composite of a picture file as 640 x 400 RGB, from its 4-bit bitmap (a
// colour table of blue, green, red, 0; rows bottom first, two pixels a byte).
function composite(vel) {
  const out = path.join(path.dirname(vel), path.basename(vel, '.vel') + '.bmp');
  fs.rmSync(out, { force: true });
  execFileSync(path.join(bin, 'vel'), ['export', vel, out]);
  const bmp = fs.readFileSync(out);
  const rgb = Buffer.alloc(640 * 400 * 3);
  for (let y = 0; y < 400; ++y) {
    for (let x = 0; x < 640; ++x) {
      const byte = bmp[118 + (399 - y) * 320 + (x >> 1)];
      const e = 54 + 4 * (x & 1 ? byte & 15 : byte >> 4);
      rgb.set([bmp[e + 2], bmp[e + 1], bmp[e]], (y * 640 + x) * 3);
    }
  }
  return rgb;
}

// Each picture gets from the page what vel import makes of the same file with the same options.
// The PNG's pixels come from the browser as the file holds them (its translucent ones too), so
// IMAGE.VEL is byte for byte vel's. The JPEG is decoded by the browser's own JPEG decoder,
// which may round differently from libjpeg-turbo's: where the files differ, the pictures are
// compared as the eye sees them, since error diffusion carries a rounding on into a different
// pattern of the same colours: each 8 x 8 block's mean colour within 24 of 255 (under two steps
// of the 4-bit palette) a channel, and within 1 on average. (Measured: 0.15 on average, 8 at
// most, for the default options; the crop without dither was byte for byte vel's.)
test('a PNG with alpha and a JPEG imported in the page give what vel import makes of them', async () => {
  const dir = makeDir('import');
  const png = path.join(dir, 'alpha.png');
  // A colour ramp over a translucent band and a fully transparent corner, larger than the
  // screen in both directions so that --fill crops and --fit draws bars.
  fs.writeFileSync(png, rgbaPng(900, 500, (x, y) => [
    (x * 255 / 899) | 0, (y * 255 / 499) | 0, ((x + y) * 7) & 0xFF,
    x < 120 && y < 80 ? 0 : y > 400 ? 40 + (x % 200) : 255]));
  // Wider than the browser's largest texture here (8192 for SwiftShader), with translucent
  // pixels throughout.
  const wide = path.join(dir, 'wide.png');
  fs.writeFileSync(wide, rgbaPng(9000, 40, (x, y) => [
    (x * 255 / 8999) | 0, (y * 6) & 0xFF, (x >> 3) & 0xFF, 30 + ((x * 7 + y * 13) % 226)]));
  const page = await freshPage();
  await open(page);
  // The JPEG, made by the browser's own encoder from a photo-like gradient.
  const jpegBytes = await page.evaluate(async () => {
    const c = new OffscreenCanvas(1000, 700);
    const ctx = c.getContext('2d');
    const g = ctx.createLinearGradient(0, 0, 1000, 700);
    g.addColorStop(0, '#1a3f8c');
    g.addColorStop(0.5, '#e8b04a');
    g.addColorStop(1, '#3c7a2e');
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, 1000, 700);
    ctx.fillStyle = '#f4f0e8';
    ctx.beginPath();
    ctx.arc(600, 300, 150, 0, 2 * Math.PI);
    ctx.fill();
    const b = await c.convertToBlob({ type: 'image/jpeg', quality: 0.9 });
    return Array.from(new Uint8Array(await b.arrayBuffer()));
  });
  const jpeg = path.join(dir, 'sunset.jpg');
  fs.writeFileSync(jpeg, Buffer.from(jpegBytes));

  const cases = [
    { file: png, vel: ['--fill', '--gravity', 'centre', '--dither', 'atkinson', '--colours', '8'],
      options: { sizing: 'fill', dither: 'atkinson', colours: '8' }, exact: true },
    { file: png, vel: ['--fit', '--background', '336699', '--dither', 'bayer4'],
      options: { sizing: 'fit', background: '#336699', dither: 'bayer4' }, exact: true, drop: true },
    { file: wide, vel: ['--stretch', '--dither', 'atkinson'],
      options: { sizing: 'stretch', dither: 'atkinson' }, exact: true },
    { file: jpeg, vel: [], options: {}, exact: false },
    { file: jpeg, vel: ['--crop', '100,50', '--dither', 'none', '--colours', '5'],
      options: { sizing: 'crop', x: '100', y: '50', dither: 'none', colours: '5' }, exact: false },
  ];
  for (const [n, c] of cases.entries()) {
    const what = `${path.basename(c.file)} ${c.vel.join(' ')}`;
    const expected = path.join(dir, `expected-${n}.vel`);
    execFileSync(path.join(bin, 'vel'), ['import', c.file, expected, ...c.vel]);
    // The panel keeps the options last chosen: each case sets them all.
    const options = { sizing: 'fit', x: '0', y: '0', background: '#000000',
                      dither: 'floyd-steinberg', colours: '16', ...c.options };
    const preview = await importInPage(page, c.file, { drop: c.drop, options });
    const got = path.join(dir, `page-${n}.vel`);
    fs.writeFileSync(got, await pageFile(page, 'IMAGE.VEL'));
    const want = composite(expected), shown = composite(got);
    // The preview is the picture that was taken.
    for (let i = 0; i < 640 * 400; ++i) {
      if (preview[4 * i] !== shown[3 * i] || preview[4 * i + 1] !== shown[3 * i + 1] ||
          preview[4 * i + 2] !== shown[3 * i + 2]) {
        assert.fail(`${what}: the preview differs from the picture taken at pixel ${i}`);
      }
    }
    if (c.exact || fs.readFileSync(got).equals(fs.readFileSync(expected))) {
      assert.ok(fs.readFileSync(got).equals(fs.readFileSync(expected)),
                `${what}: IMAGE.VEL differs from vel import`);
      continue;
    }
    // As the eye sees them: the mean of each 8 x 8 block, channel by channel.
    const blocks = (rgb) => {
      const out = new Float64Array(80 * 50 * 3);
      for (let y = 0; y < 400; ++y) {
        for (let x = 0; x < 640; ++x) {
          for (let k = 0; k < 3; ++k) out[((y >> 3) * 80 + (x >> 3)) * 3 + k] += rgb[(y * 640 + x) * 3 + k] / 64;
        }
      }
      return out;
    };
    const a = blocks(want), b = blocks(shown);
    let sum = 0, worst = 0;
    for (let i = 0; i < a.length; ++i) {
      const d = Math.abs(a[i] - b[i]);
      sum += d;
      worst = Math.max(worst, d);
    }
    assert.ok(sum / a.length <= 1 && worst <= 24,
              `${what}: 8 x 8 blocks differ from vel import's by ${sum / a.length} on average, ` +
              `${worst} at most`);
  }
  await assertSameScreen(page, runner(sampleDirWith(dir, path.join(dir, `page-${cases.length - 1}.vel`)), []),
                         'the imported picture');
  await page.browserContext().close();
});

test('an indexed PNG keeps its colour numbers, and a picture not taken changes nothing', async () => {
  const png = path.join(root, 'fuzz/corpus/importers/indexed-640x400.png');
  const dir = makeDir('import-indexed');
  execFileSync(path.join(bin, 'vel'), ['import', png, path.join(dir, 'IMAGE.VEL')]);
  const page = await freshPage();
  await open(page);
  const before = await pageFile(page, 'IMAGE.VEL');
  // Let go by the Cancel button and by ESC, which reaches nothing else.
  const screenBefore = await screen(page);
  for (const cancel of [async () => page.click('#import-cancel'),
                        async () => page.keyboard.press('Escape')]) {
    await (await page.$('#picker')).uploadFile(png);
    await page.waitForFunction(() => !document.getElementById('import').hidden, { timeout: 10000 });
    await cancel();
    await page.waitForFunction(() => document.getElementById('import').hidden, { timeout: 10000 });
    await idle(page);
    assert.ok(before.equals(await pageFile(page, 'IMAGE.VEL')), 'IMAGE.VEL changed');
    assert.ok(screenBefore.equals(await screen(page)), 'the screen changed');
  }
  await importInPage(page, png);
  assert.ok(fs.readFileSync(path.join(dir, 'IMAGE.VEL')).equals(await pageFile(page, 'IMAGE.VEL')),
            'IMAGE.VEL differs from vel import');
  await assertSameScreen(page, runner(dir, []), 'the imported picture');
  await page.browserContext().close();
});

// Clicks a download button; the file it downloads, in a folder of its own.
async function downloadFrom(page, button, name) {
  const downloads = makeDir('downloads-' + name);
  const cdp = await browser.target().createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', {
    behavior: 'allow', downloadPath: downloads, browserContextId: page.browserContext().id,
  });
  await page.click(button);
  const file = path.join(downloads, name);
  for (let i = 0; i < 200 && !fs.existsSync(file); ++i) await new Promise((r) => setTimeout(r, 50));
  return file;
}

test('the downloaded IMAGE.BMP equals the runner\'s export', async () => {
  const page = await freshPage();
  await open(page);
  await drive(page, [steps.fkey(10, true)]);
  const file = await downloadFrom(page, '#get-bmp', 'IMAGE.BMP');
  const dir = sampleDir('export');
  runner(dir, [steps.fkey(10, true).script]);
  assert.ok(fs.readFileSync(file).equals(fs.readFileSync(path.join(dir, 'IMAGE.BMP'))),
            'IMAGE.BMP differs');
  await page.browserContext().close();
});

test('the PNG button gives the picture on the layers now, saved or not, not the last export', async () => {
  const page = await freshPage();
  await open(page);
  const stroke = [steps.move(400, 250), steps.down(), steps.move(460, 280), steps.up()];
  // An export first, then a stroke that is neither exported nor saved.
  await drive(page, [steps.fkey(10, true), ...stroke]);
  const file = await downloadFrom(page, '#get-png', 'IMAGE.PNG');
  assert.ok(fs.existsSync(file), 'no IMAGE.PNG was downloaded');
  const b64 = fs.readFileSync(file).toString('base64');
  const [w, h, rgba] = await page.evaluate(async (b) => {
    const bytes = Uint8Array.from(atob(b), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes]));
    const c = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = c.getContext('2d');
    ctx.drawImage(bitmap, 0, 0);
    return [bitmap.width, bitmap.height, Array.from(ctx.getImageData(0, 0, bitmap.width, bitmap.height).data)];
  }, b64);
  assert.deepEqual([w, h], [640, 400]);
  // The runner paints the same stroke and saves it; vel exports what it saved.
  const dir = sampleDir('png-now');
  runner(dir, [steps.fkey(10, true).script, ...stroke.map((s) => s.script), steps.fkey(10).script]);
  const want = composite(path.join(dir, 'IMAGE.VEL'));
  const exported = composite(path.join(sampleDir('png-sample'), 'IMAGE.VEL'));
  let differing = 0, fromExport = 0;
  for (let i = 0; i < 640 * 400; ++i) {
    for (let k = 0; k < 3; ++k) {
      if (rgba[4 * i + k] !== want[3 * i + k]) ++differing;
      if (want[3 * i + k] !== exported[3 * i + k]) ++fromExport;
    }
  }
  assert.ok(fromExport > 0, 'the stroke changed nothing the export shows');
  assert.equal(differing, 0, 'the PNG differs from the picture with the stroke');
  await page.browserContext().close();
});

// The time-lapse is the browser's own video: compared as the eye sees it (the codec is lossy),
// its first frame is the start-up screen and its last the screen the session ended on, each
// nearer to its own than to the other by far.
test('the time-lapse of the session since the page opened starts on its first screen and ends on its last', async () => {
  const page = await freshPage();
  await open(page);
  const first = await screen(page);
  await drive(page, [steps.fkey(1), steps.move(300, 200), steps.down(), steps.move(700, 500),
                     steps.move(300, 500), steps.up(), steps.fkey(3)]);
  const last = await screen(page);
  await page.click('#show-help');
  const file = await downloadFrom(page, '#timelapse', 'maskpaint-timelapse.webm');
  assert.ok(fs.existsSync(file), 'no time-lapse was downloaded');
  assert.match(await page.evaluate(() => maskpaint.message()), /^Time-lapse of \d+ screens saved\.$/);
  const frames = await page.evaluate(async (b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const video = document.createElement('video');
    video.muted = true;
    video.src = URL.createObjectURL(new Blob([bytes], { type: 'video/webm' }));
    await new Promise((resolve, reject) => { video.onloadeddata = resolve; video.onerror = reject; });
    const grab = () => {
      const c = new OffscreenCanvas(1120, 750);
      const ctx = c.getContext('2d');
      ctx.drawImage(video, 0, 0, 1120, 750);
      return Array.from(ctx.getImageData(0, 0, 1120, 750).data);
    };
    const seek = (t) => new Promise((resolve) => { video.onseeked = resolve; video.currentTime = t; });
    await seek(0);
    const start = grab();
    // A recorded WebM says no duration until it has been read to its end.
    await seek(1e6);
    await seek(Math.max(0, video.duration - 0.05));
    return [start, grab()];
  }, fs.readFileSync(file).toString('base64'));
  const distance = (video, rgba) => {
    let sum = 0;
    for (let i = 0; i < rgba.length; i += 4) {
      for (let k = 0; k < 3; ++k) sum += Math.abs(video[i + k] - rgba[i + k]);
    }
    return sum / (rgba.length / 4 * 3);
  };
  const [start, end] = frames;
  const apart = distance(first, last);
  assert.ok(apart > 5, `the session changed the screen too little to tell (${apart})`);
  assert.ok(distance(start, first) < apart / 4, 'the first frame is not the start-up screen');
  assert.ok(distance(end, last) < apart / 4, 'the last frame is not the last screen');
  await page.browserContext().close();
});

test('a dropped file that is no picture gets vel\'s error and changes nothing', async () => {
  const notes = path.join(tmp, 'notes.txt');
  fs.writeFileSync(notes, 'a shopping list, not a picture\n');
  const vel = spawnSync(path.join(bin, 'vel'), ['import', notes, path.join(tmp, 'x.vel')]);
  assert.equal(vel.status, 1);
  // vel's one-line error in vel's words.
  const expected = vel.stderr.toString().trim().replace(`vel: ${notes}: `, 'notes.txt: ');
  assert.equal(expected, 'notes.txt: not a PNG, BMP, JPEG, GIF or WebP picture');

  const page = await freshPage();
  await open(page);
  const before = await screen(page);
  const image = await pageFile(page, 'IMAGE.VEL');
  await page.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(['a shopping list, not a picture\n'], 'notes.txt'));
    document.getElementById('display').dispatchEvent(
      new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  });
  await page.waitForFunction(() => maskpaint.message() !== '', { timeout: 10000 });
  assert.equal(await page.evaluate(() => maskpaint.message()), expected);
  await idle(page);
  assert.ok(before.equals(await screen(page)), 'the screen changed');
  assert.ok(image.equals(await pageFile(page, 'IMAGE.VEL')), 'IMAGE.VEL changed');
  await page.browserContext().close();
});

test('a machine option the page refuses shows on the text screen', async () => {
  const page = await freshPage();
  await page.goto(base + '?ems=plenty', { waitUntil: 'load' });
  await page.waitForFunction(() => window.maskpaint && maskpaint.stats.frames > 0,
                             { timeout: 30000 });
  const r = spawnSync(path.join(bin, 'maskpaint-headless'), ['--ems=plenty']);
  const reason = r.stderr.toString().trim().replace(/^maskpaint-headless: /, '');
  assert.equal(await page.evaluate(() => maskpaint.message()), reason);
  assert.ok((await page.evaluate(() => maskpaint.text())).includes('maskpaint: ' + reason));
  await page.browserContext().close();
});

test('the tab\'s title has the changed mark, and leaving asks while the picture is not saved', async () => {
  const dialogs = [];
  let answer = null;
  const page = await freshPage((d) => { dialogs.push(d.type()); answer(d); });
  await open(page);
  const title = 'maskpaint \u2014 IMAGE.VEL';
  assert.equal(await page.title(), title);

  await drive(page, [steps.move(400, 250), steps.down(), steps.move(460, 280), steps.up()]);
  assert.equal(await page.title(), title + ' *');
  // Asked, and staying: the stroke is still there.
  let asked = new Promise((resolve) => { answer = (d) => { d.dismiss(); resolve(); }; });
  page.evaluate(() => { location.reload(); });
  await asked;
  assert.deepEqual(dialogs, ['beforeunload']);
  await idle(page);
  assert.equal(await page.title(), title + ' *');

  // Saved: no mark, and a reload goes without a word.
  await drive(page, [steps.fkey(10)]);
  assert.equal(await page.title(), title);
  await page.waitForFunction(() => maskpaint.stored(), { timeout: 10000 });
  answer = (d) => d.accept();
  await page.reload({ waitUntil: 'load' });
  await idle(page);
  assert.deepEqual(dialogs, ['beforeunload']);
  assert.equal(await page.title(), title);
  await page.browserContext().close();
});

test('the message line goes when what it says no longer holds', async () => {
  const page = await freshPage();
  await open(page);
  // [what shows the message, what it says, what makes it untrue]
  const cases = [
    [async () => page.click('#get-bmp'), /^There is no IMAGE\.BMP yet/, [steps.fkey(10, true)]],
    [async () => drive(page, [{ page: async (p) => p.keyboard.press('KeyQ') },
                               { page: async (p) => p.keyboard.press('KeyY') }]),
     /^maskpaint has ended/, [{ page: async (p) => p.keyboard.press('Escape') }]],
  ];
  for (const [show, says, untrue] of cases) {
    await show();
    await page.waitForFunction(() => maskpaint.message() !== '', { timeout: 10000 });
    assert.match(await page.evaluate(() => maskpaint.message()), says);
    await drive(page, untrue);
    assert.equal(await page.evaluate(() => maskpaint.message()), '', String(says));
  }
  await page.browserContext().close();
});

// ---- the page as a tool: a phone, offline, the wheel ----

// A tap on one of the page's key buttons, and the key word the runner queues for it.
// Does what a touch does and waits until the screen has had the pointer event it makes, which
// the browser may deliver after the touch call returns, so that the next step cannot overtake it.
async function pointerEvent(p, type, act, on = 'display') {
  await p.evaluate((t, id) => {
    window.seenPointer = false;
    document.getElementById(id).addEventListener(t, () => { window.seenPointer = true; },
                                                 { once: true });
  }, type, on);
  await act();
  await p.waitForFunction(() => window.seenPointer === true, { timeout: 10000 });
}
const tapKey = (label, script) => ({
  page: async (p) => {
    const b = await p.waitForSelector(`xpath///div[@id="bar"]//button[normalize-space()="${label}"]`);
    // The browser makes the click of a tap a moment after the touch: wait for it (a listener
    // after the page's own, so the page has taken the key), or the next step may overtake it.
    await b.evaluate((el) => {
      el.dataset.tapped = '';
      el.addEventListener('click', () => { el.dataset.tapped = 'yes'; }, { once: true });
    });
    const clicked = (ms) => p.waitForFunction((el) => el.dataset.tapped === 'yes',
                                              { timeout: ms }, b).then(() => true, () => false);
    await b.tap();
    // Now and then (about one run in ten on a loaded machine) headless chromium delivers a
    // tap's touch and pointer events to the button but makes no click of them; the click of a
    // tap follows its touch at once, so one not there after two seconds is not coming, and the
    // tap is made again.
    if (!(await clicked(2000))) {
      await b.tap();
      assert.ok(await clicked(10000), `two taps on ${label} made no click`);
    }
  },
  script,
});
// Where an element showing the screen (the display, or a piece of the panel view with its
// data-crop rectangle) is, and which rectangle of the screen it shows.
async function shows(p, id) {
  return p.evaluate((id, W, H) => {
    const el = document.getElementById(id);
    const b = el.getBoundingClientRect();
    const [x, y, w, h] = el.dataset.crop ? el.dataset.crop.split(' ').map(Number) : [0, 0, W, H];
    return { left: b.left, top: b.top, width: b.width, height: b.height, x, y, w, h };
  }, id, W, H);
}

// A touch on screen pixel (x, y), on the display or on a piece of the panel view that shows it.
// A touch point is in whole CSS pixels, so on a small screen it lands on the machine's pixel
// under that point; the runner is given the same one.
const touch = (x, y, how, on = 'display') => {
  let at = [x, y];
  return {
    page: async (p) => {
      const r = await shows(p, on);
      const cx = Math.round(r.left + (x - r.x + 0.5) * r.width / r.w);
      const cy = Math.round(r.top + (y - r.y + 0.5) * r.height / r.h);
      at = [r.x + Math.floor((cx - r.left) * r.w / r.width),
            r.y + Math.floor((cy - r.top) * r.h / r.height)];
      await pointerEvent(p, how === 'start' ? 'pointerdown' : 'pointermove', async () => {
        if (how === 'start') await p.touchscreen.touchStart(cx, cy);
        else await p.touchscreen.touchMove(cx, cy);
      }, on);
      // The pointer is where the finger is once the program has taken the touch, so a stroke
      // begins and goes on there (its screen is compared with the runner's at the end).
      await idle(p);
      const mouse = (await p.evaluate(() => maskpaint.mouse())).slice(0, 2);
      assert.deepEqual(mouse, at, `a touch at screen pixel ${at} put the pointer at ${mouse}`);
    },
    get script() {
      return `move ${at[0]} ${at[1]}\nrun` + (how === 'start' ? '\ndown left\nrun' : '');
    },
  };
};
const touchEnd = (on = 'display') => ({
  page: async (p) => pointerEvent(p, 'pointerup', () => p.touchscreen.touchEnd(), on),
  script: 'up left\nrun',
});
// A tap of the program's control at screen pixel (x, y) in a piece of the panel view.
const tapPanel = (on, x, y) => [touch(x, y, 'start', on), touchEnd(on)];

// The program's controls on its panel, as screen rectangles [x, y, width, height]: each on a
// grid of 16 screen pixels, 5.6 CSS pixels on a 390-pixel-wide screen.
const panelControls = [
  ['the colour swatches', 16, 616, 256, 16],
  ['the colour values', 16, 632, 256, 43],
  ["the layers' colours and switches", 304, 616, 144, 80],
  ['the brushes', 512, 616, 90, 18],
  ['the tools', 512, 634, 36, 18],
];

// Below a full-width screen, the panel view shows every control of the program's panel at 1.5
// CSS pixels or more a screen pixel (a 16-pixel cell at least 24 CSS pixels), below the screen,
// on the page and clear of the key buttons.
async function checkPanelView(page, what, layout) {
  const pieces = await page.evaluate(() => [...document.querySelectorAll('canvas[data-crop]')]
    .filter((el) => el.clientWidth > 0).map((el) => {
      const b = el.getBoundingClientRect();
      return [el.id, ...el.dataset.crop.split(' ').map(Number), b.left, b.top, b.right, b.bottom];
    }));
  for (const [name, x, y, w, h] of panelControls) {
    const piece = pieces.find(([, px, py, pw, ph]) =>
      x >= px && y >= py && x + w <= px + pw && y + h <= py + ph);
    assert.ok(piece, `${what}: no piece of the panel view shows ${name}`);
    const [id, , , pw, ph, l, t, r, b] = piece;
    const scale = Math.min((r - l) / pw, (b - t) / ph);
    assert.ok(scale >= 1.5, `${what}: ${name} in ${id} at ${scale.toFixed(2)} CSS pixels a screen pixel: a 16-pixel cell is ${(16 * scale).toFixed(1)}, too small for a finger`);
    assert.ok(t >= layout.screen[3] && l >= 0 && r <= layout.width && b <= layout.height,
              `${what}: ${id} at ${[l, t, r, b]} is on the screen or off the page`);
    for (const [label, bl, bt, br, bb] of layout.buttons) {
      assert.ok(br <= l || bl >= r || bb <= t || bt >= b, `${what}: ${label} lies over ${id}`);
    }
  }
}

test('on a touch screen every key is a button a finger can hit beside the screen: a phone upright, on its side, a tablet', async () => {
  // [viewport, where the buttons are: below a full-width screen, or anywhere off the screen]
  const screens = [
    [{ width: 390, height: 844, deviceScaleFactor: 3 }, 'below'],
    [{ width: 844, height: 390, deviceScaleFactor: 3 }, 'off'],
    [{ width: 768, height: 1024, deviceScaleFactor: 2 }, 'below'],
  ];
  const page = await freshPage();
  await open(page);
  for (const [viewport, where] of screens) {
    const { width: vw, height: vh } = viewport;
    const what = `${vw} x ${vh}`;
    await page.setViewport({ ...viewport, isMobile: true, hasTouch: true });
    await idle(page);
    const layout = await page.evaluate(() => {
      const box = (el) => { const b = el.getBoundingClientRect(); return [b.left, b.top, b.right, b.bottom]; };
      return {
        screen: box(document.getElementById('display')),
        buttons: [...document.querySelectorAll('#bar button')].map((b) => [b.textContent.trim(), ...box(b)]),
        width: document.documentElement.scrollWidth,
        height: document.documentElement.scrollHeight,
      };
    });
    const [sl, st, sr, sb] = layout.screen;
    if (where === 'below') {
      assert.ok(sl >= 0 && Math.abs(sr - sl - vw) <= 1, `${what}: the screen is not the full width: ${layout.screen}`);
    }
    assert.ok(layout.width <= vw && layout.height <= vh,
              `${what}: the page is ${layout.width} x ${layout.height}, larger than the screen`);
    const labels = layout.buttons.map((b) => b[0]);
    for (const key of ['ESC', 'f·1', 'f·2', 'f·3', 'f·4', 'f·5', 'f·6', 'f·7', 'f·8', 'f·9', 'f·10',
      'SHIFT', 'CTRL', '←', '↑', '↓', '→', 'Q', 'Y', 'N', 'Help']) {
      assert.ok(labels.includes(key), `no ${key} button`);
    }
    for (const [label, l, t, r, b] of layout.buttons) {
      const off = where === 'below' ? t >= sb : (t >= sb || b <= st || l >= sr || r <= sl);
      assert.ok(off && l >= 0 && t >= 0 && r <= vw && b <= vh,
                `${what}: ${label} at ${[l, t, r, b]} is on the screen ${layout.screen} or off the page`);
      assert.ok(r - l >= 40 && b - t >= 40, `${what}: ${label} is ${r - l} x ${b - t}: too small for a finger`);
    }
    if (where === 'below') await checkPanelView(page, what, layout);
  }
  await page.setViewport({ width: 390, height: 844, isMobile: true, hasTouch: true,
                           deviceScaleFactor: 3 });
  await idle(page);

  // A stroke by touch, with a second finger down and up on the way that paints nothing; then
  // every kind of key by tap: a pen colour, a snapshot (CTRL lit), the zoom view scrolled by the
  // arrows, an export and a save, "Quit?" answered N.
  let finger = null;
  const second = (how) => ({
    page: async (p) => {
      if (how === 'end') { await finger.end(); return; }
      const [cx, cy] = await client(p, 200, 500);
      finger = await p.touchscreen.touchStart(cx, cy);
    },
    script: '',
  });
  const session = [
    // The pointer has not been moved before: the stroke begins where the finger comes down.
    touch(500, 300, 'start'), second('start'), touch(530, 320), second('end'), touch(560, 340),
    touchEnd(),
    // The panel's controls by taps on the panel view: a pen colour, a colour value, a layer's
    // colour, a brush; then a stroke with them.
    ...tapPanel('crop-palette', 16 + 16 * 12 + 8, 623),
    ...tapPanel('crop-palette', 16 + 16 * 5 + 3, 642),
    ...tapPanel('crop-layers', 304 + 16 * 3 + 8, 624),
    ...tapPanel('crop-tools', 512 + 18 * 1 + 9, 625),
    touch(600, 400, 'start'), touch(640, 430), touchEnd(),
    tapKey('f·1', 'key 62 00\nrun'),
    tapKey('CTRL', ''), tapKey('f·9', 'key 9A 00\nrun'), tapKey('CTRL', ''),
    tapKey('f·3', 'key 64 00\nrun'), tapKey('↓', 'key 3D\nrun'), tapKey('→', 'key 3C\nrun'),
    tapKey('↑', 'key 3A\nrun'), tapKey('↓', 'key 3D\nrun'), tapKey('←', 'key 3B\nrun'),
    tapKey('CTRL', ''), tapKey('f·10', 'key 9B 00\nrun'), tapKey('CTRL', ''),
    tapKey('f·10', 'key 6B 00\nrun'),
    tapKey('Q', 'key 10\nrun'), tapKey('N', 'key 2E\nrun'),
  ];
  await drive(page, session);
  const dir = sampleDir('phone');
  const want = runner(dir, session.map((s) => s.script).filter((s) => s));
  await assertSameScreen(page, want, 'after the taps');
  for (const name of ['IMAGE.VEL', 'IMAGE.BMP']) {
    assert.ok((await pageFile(page, name)).equals(fs.readFileSync(path.join(dir, name))),
              `${name} differs`);
  }
  assert.match(await page.evaluate(() => maskpaint.text()), /HAS_DATA/);
  await drive(page, [tapKey('Q'), tapKey('Y')]);
  await page.waitForFunction(() => /has ended \(exit code 0\)/.test(maskpaint.message()),
                             { timeout: 10000 });

  // The help panel fits the phone and lists the editor's keys and the page's own.
  await page.tap('#show-help');
  const help = await page.evaluate(() => {
    const p = document.getElementById('key-table');
    const b = p.getBoundingClientRect();
    return { shown: !p.hidden, box: [b.left, b.top, b.right, b.bottom], text: p.textContent };
  });
  assert.ok(help.shown && help.box[0] >= 0 && help.box[2] <= 390, `help panel at ${help.box}`);
  for (const words of ['f·10', 'CTRL+f·9', 'mouse wheel', 'touch', 'SHIFT and CTRL']) {
    assert.ok(help.text.includes(words), `the help does not mention ${words}`);
  }
  await page.tap('#hide-help');
  assert.ok(await page.evaluate(() => document.getElementById('key-table').hidden));
  await page.browserContext().close();
});

test('the wheel scrolls the zoom view as the arrow keys do in the runner', async () => {
  const wheel = (notches, shift = false) => ({
    page: async (p) => {
      if (shift) await p.keyboard.down('Shift');
      await p.mouse.wheel({ deltaY: -100 * notches });
      if (shift) await p.keyboard.up('Shift');
    },
    // A notch away from the user is the up arrow; with SHIFT, the left one.
    script: Array(Math.abs(notches)).fill(
      `key ${shift ? (notches > 0 ? '3B' : '3C') : (notches > 0 ? '3A' : '3D')}\nrun`).join('\n'),
  });
  const page = await freshPage();
  await open(page);
  await drive(page, [steps.move(480, 300), steps.fkey(3)]);
  const before = await screen(page);
  const session = [steps.move(480, 300), steps.fkey(3), wheel(-3), wheel(1, true), wheel(-2, true),
                   wheel(1)];
  await drive(page, session.slice(2));
  assert.ok(!before.equals(await screen(page)), 'the wheel did not scroll the zoom view');
  await assertSameScreen(page, runner(sampleDir('wheel'), session.map((s) => s.script)),
                         'after the wheel');
  await page.browserContext().close();
});

test('the page installs as an app, and a second visit with the server stopped still starts on the picture saved before', async () => {
  const own = await serve();
  const address = `http://127.0.0.1:${own.address().port}/`;
  const page = await freshPage();
  await page.goto(address, { waitUntil: 'load' });
  await idle(page);
  // The service worker has the whole site once it is ready.
  await page.waitForFunction(async () => {
    const r = await navigator.serviceWorker.getRegistration();
    const c = await caches.open('maskpaint-site');
    return r && r.active && (await c.keys()).length >= 8;
  }, { timeout: 20000, polling: 100 });
  // And the browser would install it as an app: the manifest reads without an error and meets
  // what the browser asks of an app.
  const cdp = await page.createCDPSession();
  assert.deepEqual((await cdp.send('Page.getAppManifest')).errors, []);
  // (A fresh browser context is one no app installs from, which is the test's, not the page's.)
  const refusals = (await cdp.send('Page.getInstallabilityErrors')).installabilityErrors;
  assert.deepEqual(refusals.filter((e) => e.errorId !== 'in-incognito'), []);
  await cdp.detach();
  await drive(page, [steps.move(300, 200), steps.down(), steps.move(380, 260), steps.up(),
                     steps.fkey(10)]);
  await page.waitForFunction(() => maskpaint.stored(), { timeout: 10000 });
  const saved = await pageFile(page, 'IMAGE.VEL');
  await page.close();

  own.closeAllConnections();
  await new Promise((resolve) => own.close(resolve));
  const again = await page.browserContext().newPage();
  await again.setViewport({ width: 1200, height: 1000 });
  await again.goto(address + '?swap-roll-keys', { waitUntil: 'load' });
  await idle(again);
  assert.ok(saved.equals(await pageFile(again, 'IMAGE.VEL')), 'not the picture saved before');
  const dir = makeDir('offline');
  fs.writeFileSync(path.join(dir, 'IMAGE.VEL'), saved);
  await assertSameScreen(again, runner(dir, []), 'offline');
  await again.browserContext().close();
});

test('between whole factors the shown screen blends only where a display pixel straddles a screen pixel\'s edge', async () => {
  const page = await freshPage();
  await open(page);
  const source = await screen(page);
  // A part of the display over the sample's dithered sky and hills.
  const crop = { x: 360, y: 80, w: 480, h: 560 };
  for (const factor of [1.07, 1.25, 1.5, 1.75]) {
    // The screen's box made just large enough for the factor; the display follows it.
    const { w, h, rgba } = await page.evaluate(async (f, c) => {
      const box = document.getElementById('screen-box');
      Object.assign(box.style, { flex: 'none', width: `${Math.ceil(1120 * f)}px`,
                                 height: `${Math.ceil(750 * f)}px` });
      window.dispatchEvent(new Event('resize'));
      await new Promise((r) => requestAnimationFrame(r));
      const d = document.getElementById('display');
      const data = d.getContext('2d').getImageData(c.x, c.y, c.w, c.h).data;
      let s = '';
      for (let i = 0; i < data.length; i += 0x8000) {
        s += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
      }
      return { w: d.width, h: d.height, rgba: btoa(s) };
    }, factor, crop);
    assert.ok(Math.abs(w / W - factor) < 0.002, `${factor}x: the display is ${w} x ${h}`);
    const shown = Buffer.from(rgba, 'base64');
    // The screen pixels display pixel i covers along an axis of n display pixels over m.
    const cover = (i, n, m) => [Math.floor(i * m / n), Math.ceil((i + 1) * m / n) - 1];
    let inside = 0, wrong = 0, blended = 0, first = null;
    for (let y = 0; y < crop.h; ++y) {
      const [y0, y1] = cover(crop.y + y, h, H);
      for (let x = 0; x < crop.w; ++x) {
        const [x0, x1] = cover(crop.x + x, w, W);
        const o = 4 * (y * crop.w + x);
        const a = 4 * (y0 * W + x0), b = 4 * (y0 * W + x1), c = 4 * (y1 * W + x0), d = 4 * (y1 * W + x1);
        let ok = true, mixed = false;
        for (let k = 0; k < 3; ++k) {
          const v = shown[o + k], pa = source[a + k], pb = source[b + k], pc = source[c + k], pd = source[d + k];
          ok = ok && v >= Math.min(pa, pb, pc, pd) && v <= Math.max(pa, pb, pc, pd);
          mixed = mixed || (v !== pa && v !== pd);
        }
        if (x0 === x1 && y0 === y1) {
          ++inside; // inside one screen pixel: that pixel exactly
          ok = ok && !mixed;
        } else if (mixed) {
          ++blended;
        }
        if (!ok && ++wrong === 1) first = [crop.x + x, crop.y + y];
      }
    }
    assert.equal(wrong, 0, `${factor}x: ${wrong} display pixels are not their screen pixels' colours, the first at ${first}`);
    assert.ok(inside > 0 && blended > 0, `${factor}x: ${inside} inside, ${blended} blended`);
  }
  await page.browserContext().close();
});

// Each press and key is a step, as in the window. Painting A and B, taking B back and painting C
// instead: a rewind gives the picture after A (the pointer where B began: the move to C changed
// only the position readout, so it joins C's step), a step forward gives C, and there is
// nothing further forward. The runner paints the same pictures without rewind.
test('Alt+Z and Alt+Y rewind and go forward, and a stroke after a rewind replaces the one taken back', async () => {
  const stroke = (x, y) => [steps.move(x, y), steps.down(), steps.move(x + 40, y + 25),
    steps.move(x + 70, y + 10), steps.up()];
  const [a, b, c] = [stroke(420, 250), stroke(520, 330), stroke(380, 420)];
  let runs = 0;
  const script = (session) => runner(sampleDir(`rewind-${++runs}`), session.map((s) => s.script));
  const page = await freshPage();
  await open(page);
  // The message line says where the history stands, as the window's note does.
  const note = () => page.evaluate(() => maskpaint.message());
  await drive(page, [...a, ...b, steps.rewind()]);
  await assertSameScreen(page, script([...a, b[0]]), 'B taken back');
  assert.equal(await note(), 'back 1 of 2');
  await drive(page, [...c, steps.rewind()]);
  await assertSameScreen(page, script([...a, b[0]]), 'C taken back');
  assert.equal(await note(), 'back 1 of 2');
  await drive(page, [steps.forward()]);
  const withC = script([...a, b[0], ...c]);
  await assertSameScreen(page, withC, 'C again');
  assert.equal(await note(), 'at the newest step');
  await drive(page, [steps.forward()]);
  await assertSameScreen(page, withC, 'nothing further forward');
  assert.equal(await note(), 'at the newest step');
  // The same with the page's buttons, as on a touch screen with no Alt key.
  const button = (label) => ({ page: async (p) => {
    const [b] = await p.$$(`xpath/.//div[@id="bar"]//button[normalize-space()="${label}"]`);
    await b.click();
  } });
  await drive(page, [button('⟲ back')]);
  await assertSameScreen(page, script([...a, b[0]]), 'C taken back by the button');
  assert.equal(await note(), 'back 1 of 2');
  await drive(page, [button('forward ⟳')]);
  await assertSameScreen(page, withC, 'C again by the button');
  assert.equal(await note(), 'at the newest step');
  await page.browserContext().close();
});
