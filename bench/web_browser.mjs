// What the page's benchmarks share: a site served by scripts/web.sh --serve, as the page is
// served (types, gzip, revalidation), and Debian's chromium, headless, with a profile of its
// own (puppeteer-core from tests/web).
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

const here = path.dirname(new URL(import.meta.url).pathname);
const require = createRequire(path.join(here, '../tests/web/package.json'));
const puppeteer = require('puppeteer-core');

// A free port, then scripts/web.sh --serve on it, until it says it serves.
const freePort = () => new Promise((resolve) => {
  const s = http.createServer();
  s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
});
export async function serveSite(site) {
  const port = await freePort();
  const server = spawn(path.join(here, '../scripts/web.sh'), ['--serve', site, '--port', String(port)],
                       { stdio: ['ignore', 'pipe', 'ignore'] });
  await new Promise((resolve, reject) => {
    server.stdout.on('data', (d) => { if (String(d).includes('serving')) resolve(); });
    server.on('exit', (code) => reject(new Error(`web.sh --serve ${site} ended (${code})`)));
  });
  return { site, server, base: `http://127.0.0.1:${port}/` };
}

// The browser, and done() to close it and remove its profile.
export async function launchChromium() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'maskpaint-bench-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--user-data-dir=${profile}`];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true, args,
    ignoreDefaultArgs: ['--headless=new'],
  });
  const done = async () => {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return { browser, done };
}
