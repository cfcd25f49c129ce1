// Offline cache worker. Navigations go to the network first so that a new deployment of
// the site is never hidden behind a cached page; the last navigation answer is kept under
// "/" so that the single-page app still opens offline, whatever route was asked for.
// Hashed build assets never change under one name, so they are served cache-first.
const CACHE = 'ruvo-v1';

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.add('/')));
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
  // Icons, the manifest and the worker itself go to the network as usual.
});
