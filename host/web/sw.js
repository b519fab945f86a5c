// The page's service worker: it keeps a copy of the site, so that the page starts without the
// server (offline, or installed as an app). Each file is fetched from the server first, so a
// new build is taken at the next visit, and the copy is brought up to date with it; when the
// server cannot be reached the copy answers. The pictures are not here: they live in the
// browser's storage (IndexedDB) whatever the server does.
'use strict';

const CACHE = 'maskpaint-site';
const SITE = ['./', 'index.html', 'maskpaint.js', 'maskpaint.wasm', 'glyphs.bin', 'sample.vel',
  'manifest.webmanifest', 'icon.svg', 'icon-256.png'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((c) => c.addAll(SITE)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(self.clients.claim());
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith((async () => {
    const cache = await caches.open(CACHE);
    try {
      const response = await fetch(request, { cache: 'no-cache' });
      // The page has its answer at once; the copy is brought up to date after, and only when
      // the file changed (a module written into the cache on every visit delays the next one).
      if (response.ok) event.waitUntil(keep(cache, request, response.clone()));
      return response;
    } catch (e) {
      // The address's query (the machine's options) does not change the file.
      const kept = await cache.match(request, { ignoreSearch: true });
      if (kept) return kept;
      throw e;
    }
  })());
});

async function keep(cache, request, response) {
  const kept = await cache.match(request);
  const stamp = (r) => r.headers.get('ETag') || r.headers.get('Last-Modified');
  if (kept && stamp(response) !== null && stamp(kept) === stamp(response)) return;
  await cache.put(request, response);
}
