// Offline cache worker. Navigations go to the network first so that a new deployment of
// the site is never hidden behind a cached page; the last navigation answer is kept under
// "/" so that the single-page app still opens offline, whatever route was asked for.
// Hashed build assets never change under one name, so they are served cache-first. The
// chunks the page fetches only on first use (the Markdown renderer, code grammars, views)
// are fetched ahead from the build's list, so that they are there offline even when the page
// never needed them while online.
const CACHE = 'ruvo-v1';
const LIST = '/precache.json';

// Brings the cache in line with the build's list: missing assets are fetched, assets of
// older builds dropped. Without a list (an older build, no network) nothing changes.
async function precache() {
  const response = await fetch(LIST, { cache: 'no-store' });
  if (!response.ok) return;
  const list = await response.json();
  if (!Array.isArray(list)) return;
  const wanted = new Set(list.map((path) => new URL(path, self.location.origin).href));
  const cache = await caches.open(CACHE);
  const have = new Set((await cache.keys()).map((r) => r.url));
  await Promise.all(
    [...wanted].filter((url) => !have.has(url)).map((url) => cache.add(url).catch(() => undefined)),
  );
  await Promise.all(
    [...have]
      .filter((url) => new URL(url).pathname.startsWith('/assets/') && !wanted.has(url))
      .map((url) => cache.delete(url)),
  );
}

const quietly = (promise) => promise.catch(() => undefined);

self.addEventListener('install', (event) => {
  event.waitUntil(
    caches
      .open(CACHE)
      .then((cache) => cache.add('/'))
      .then(() => quietly(precache())),
  );
  self.skipWaiting();
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
    caches
      .keys()
      .then((names) => Promise.all(names.filter((n) => n !== CACHE).map((n) => caches.delete(n))))
      .then(() => self.clients.claim()),
  );
});

// Keeps the worker alive until the copy is written without holding the answer back;
// a failed write only costs the offline copy.
function store(event, key, response) {
  event.waitUntil(
    caches
      .open(CACHE)
      .then((cache) => cache.put(key, response))
      .catch(() => undefined),
  );
}

self.addEventListener('fetch', (event) => {
  const request = event.request;
  // Writes and other origins (the API servers) pass through untouched and never cached.
  if (request.method !== 'GET') return;
  const url = new URL(request.url);
  if (url.origin !== self.location.origin) return;

  if (request.mode === 'navigate') {
    event.respondWith(
      fetch(request).then(
        (response) => {
          store(event, '/', response.clone());
          // A page loaded from the network may belong to a new build: follow its list.
          if (response.ok) event.waitUntil(quietly(precache()));
          return response;
        },
        () =>
          caches
            .open(CACHE)
            .then((cache) => cache.match('/'))
            .then((cached) => cached || Response.error()),
      ),
    );
    return;
  }

  if (url.pathname.startsWith('/assets/')) {
    event.respondWith(
      caches
        .open(CACHE)
        .then((cache) => cache.match(request))
        .then((cached) => {
          if (cached) return cached;
          return fetch(request).then((response) => {
            store(event, request, response.clone());
            return response;
          });
        }),
    );
  }
  // Icons, the manifest, the list and the worker itself go to the network as usual.
});
