// The offline cache worker in a real browser: the built front-end served over https on
// loopback by a small static server with a certificate made for this run. Once the worker
// controls the page, a cut network still opens any deep route from the cache, and a
// conversation opened for the first time renders its Markdown with the chunks fetched ahead,
// while writes and other origins are never stored.
import { test, expect, chromium, type Browser, type Page } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import * as http from 'node:http';
import * as https from 'node:https';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const CACHE = 'ruvo-v1';

// The bundle this build embeds; a hand-made web/dist when no build folder is given.
function distFolder(): string {
  const candidates = [
    process.env.RUVO_BUILD && join(process.env.RUVO_BUILD, 'web', 'dist'),
    resolve(fileURLToPath(new URL('../../web/dist', import.meta.url))),
  ].filter((c): c is string => Boolean(c));
  const found = candidates.find((c) => existsSync(join(c, 'index.html')));
  if (!found) throw new Error(`no built front-end in ${candidates.join(' or ')}`);
  return found;
}

interface TestCertificate {
  key: string;
  cert: string;
  spkiHash: string; // base64 SHA-256 of the public key, for Chromium's trust list
}

function makeCertificate(): TestCertificate {
  const dir = mkdtempSync(join(tmpdir(), 'ruvo-offline-cert-'));
  try {
    const keyPath = join(dir, 'key.pem');
    const certPath = join(dir, 'cert.pem');
    execFileSync(
      'openssl',
      [
        'req',
        '-x509',
        '-newkey',
        'ec',
        '-pkeyopt',
        'ec_paramgen_curve:prime256v1',
        '-nodes',
        '-days',
        '1',
        '-subj',
        '/CN=127.0.0.1',
        '-addext',
        'subjectAltName=IP:127.0.0.1',
        '-keyout',
        keyPath,
        '-out',
        certPath,
      ],
      { stdio: 'ignore' },
    );
    const spki = execFileSync('openssl', ['x509', '-in', certPath, '-pubkey', '-noout']);
    const der = execFileSync('openssl', ['pkey', '-pubin', '-outform', 'der'], { input: spki });
    return {
      key: readFileSync(keyPath, 'utf8'),
      cert: readFileSync(certPath, 'utf8'),
      spkiHash: createHash('sha256').update(der).digest('base64'),
    };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const TYPES: Record<string, string> = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.webmanifest': 'application/manifest+json',
};

type Handler = (req: http.IncomingMessage, res: http.ServerResponse) => void;

// Serves the bundle like a static host of a single-page app: files as they are, any other
// address the entry page. Every request is logged so a test can see what reached the network.
function staticSite(root: string, log: string[]): Handler {
  return (req, res) => {
    const path = new URL(req.url ?? '/', 'https://x').pathname;
    log.push(`${req.method} ${path}`);
    if (req.method === 'POST') {
      req.resume();
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ posted: path }));
      return;
    }
    let file = normalize(join(root, path));
    if (!file.startsWith(root) || !existsSync(file) || statSync(file).isDirectory()) {
      file = join(root, 'index.html');
    }
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  };
}

// Stands in for another origin such as the hosted API.
function otherOrigin(log: string[]): Handler {
  return (req, res) => {
    log.push(`${req.method} ${new URL(req.url ?? '/', 'https://x').pathname}`);
    req.resume();
    res.writeHead(200, {
      'Content-Type': 'text/javascript',
      'Access-Control-Allow-Origin': '*',
      'Access-Control-Allow-Headers': '*',
    });
    res.end('/* other origin */');
  };
}

async function listen(server: http.Server): Promise<string> {
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address() as AddressInfo;
  return `${server instanceof https.Server ? 'https' : 'http'}://127.0.0.1:${port}`;
}

async function stop(server: http.Server): Promise<void> {
  server.closeAllConnections();
  await new Promise<void>((done) => server.close(() => done()));
}

// Records calls to the worker registration so a test can tell "never asked" from "not yet".
async function spyOnRegistration(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const calls: string[] = [];
    (window as unknown as { __swCalls: string[] }).__swCalls = calls;
    const container = navigator.serviceWorker;
    if (!container) return;
    const original = container.register.bind(container);
    container.register = (url: string | URL, options?: RegistrationOptions) => {
      calls.push(String(url));
      return original(url, options);
    };
  });
}

const registrationCalls = (page: Page) =>
  page.evaluate(() => (window as unknown as { __swCalls: string[] }).__swCalls);

const cachedRequests = (page: Page) =>
  page.evaluate(async (name) => {
    const cache = await caches.open(name);
    return (await cache.keys()).map((r) => `${r.method} ${r.url}`);
  }, CACHE);

// Stands in for the account and conversation API, which lives on another origin and is
// still reachable when the site's host is not. Only the GET reads the frame makes at start
// and when a conversation opens are answered; writes get an empty object.
const ANSWER = '## Plan\n\n- **uno**\n- dos\n\n```python\nprint("hola")\n```';
async function fakeApi(page: Page): Promise<void> {
  const sessions = [
    { id: 's1', title: 'Primera', pinned: false },
    { id: 's2', title: 'Nunca abierta', pinned: false },
  ];
  await page.context().route('http://localhost:8000/**', (route) => {
    const path = new URL(route.request().url()).pathname;
    const body: Record<string, unknown> = {
      '/auth/me': { email: 'ana@example.com', name: 'Ana' },
      '/models': { models: [], default: null },
      '/projects': [],
      '/commands': { builtin: [], custom: [] },
      '/sessions': sessions,
      '/sessions/s2': {
        ...sessions[1],
        messages: [
          { id: 'm1', role: 'user', content: 'Un plan' },
          { id: 'm2', role: 'assistant', content: ANSWER },
        ],
      },
    };
    const found = route.request().method() === 'GET' ? body[path] : {};
    return route.fulfill({
      status: found === undefined ? 404 : 200,
      contentType: 'application/json',
      headers: { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': '*' },
      body: JSON.stringify(found ?? { detail: 'not here' }),
    });
  });
}

const launchArgs = (spkiHash?: string) => [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  ...(spkiHash ? [`--ignore-certificate-errors-spki-list=${spkiHash}`] : []),
];

test.describe('offline cache worker', () => {
  const dist = distFolder();
  let browser: Browser | undefined;
  const servers: http.Server[] = [];

  test.afterEach(async () => {
    await browser?.close();
    browser = undefined;
    for (const s of servers.splice(0)) if (s.listening) await stop(s);
  });

  test('registers over https, opens a deep route offline, never caches writes or other origins', async () => {
    const certificate = makeCertificate();
    const siteLog: string[] = [];
    const otherLog: string[] = [];
    const site = https.createServer(certificate, staticSite(dist, siteLog));
    const other = https.createServer(certificate, otherOrigin(otherLog));
    servers.push(site, other);
    const origin = await listen(site);
    const foreign = await listen(other);

    browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      args: launchArgs(certificate.spkiHash),
    });
    const page = await (await browser.newContext()).newPage();
    await spyOnRegistration(page);

    await page.goto(`${origin}/`);
    await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
    expect(await registrationCalls(page)).toEqual(['/sw.js']);
    expect(await page.evaluate(() => navigator.serviceWorker.controller?.scriptURL)).toBe(
      `${origin}/sw.js`,
    );

    // Under the worker's control: the navigation and the hashed assets go through it.
    await page.reload();
    const scripts = await page.evaluate(() =>
      [...document.querySelectorAll<HTMLScriptElement>('script[src]')].map((s) => s.src),
    );
    expect(scripts.length).toBeGreaterThan(0);
    await expect
      .poll(async () => (await cachedRequests(page)).sort())
      .toEqual(expect.arrayContaining([`GET ${origin}/`, ...scripts.map((s) => `GET ${s}`)]));

    // Writes and other origins, including a path that looks like a hashed asset.
    const hitsBefore = otherLog.length;
    await page.evaluate(
      async ({ foreign }) => {
        await fetch('/assets/upload.js', { method: 'POST', body: 'x' });
        await fetch('/api/echo', { method: 'POST', body: 'x' });
        for (let i = 0; i < 2; i++) {
          await fetch(`${foreign}/assets/index-remote.js`).then((r) => r.text());
          await fetch(`${foreign}/data`, { method: 'POST', body: 'x' }).then((r) => r.text());
        }
      },
      { foreign },
    );
    expect(siteLog).toEqual(expect.arrayContaining(['POST /assets/upload.js', 'POST /api/echo']));
    // Both cross-origin GETs reached the network: the second was not answered from a cache.
    expect(
      otherLog.slice(hitsBefore).filter((l) => l === 'GET /assets/index-remote.js'),
    ).toHaveLength(2);

    const cached = await cachedRequests(page);
    expect(cached.every((entry) => entry.startsWith(`GET ${origin}/`))).toBe(true);
    expect(cached).not.toContainEqual(expect.stringContaining('upload.js'));
    expect(cached).not.toContainEqual(expect.stringContaining('/api/echo'));
    expect(cached).not.toContainEqual(expect.stringContaining(foreign));
    expect(await page.evaluate(() => caches.keys())).toEqual([CACHE]);

    // Cut the network: the site's server is gone.
    await stop(site);
    const siteHits = siteLog.length;
    await page.goto(`${origin}/proyectos/123/ajustes?tab=1`);
    expect(page.url()).toBe(`${origin}/proyectos/123/ajustes?tab=1`);
    await expect(page).toHaveTitle('ruvo — tu asistente de IA');
    // The cached entry page started the app from the cached script.
    await expect(page.locator('#root')).not.toBeEmpty();
    expect(siteLog.length).toBe(siteHits);
  });

  test('offline, a conversation never opened before renders its Markdown from chunks fetched ahead', async () => {
    const certificate = makeCertificate();
    const siteLog: string[] = [];
    const site = https.createServer(certificate, staticSite(dist, siteLog));
    servers.push(site);
    const origin = await listen(site);
    const lazyChunks = (JSON.parse(readFileSync(join(dist, 'precache.json'), 'utf8')) as string[])
      .filter((p) => p.endsWith('.js'))
      .filter((p) => !readFileSync(join(dist, 'index.html'), 'utf8').includes(p));
    expect(lazyChunks).toEqual(expect.arrayContaining([expect.stringContaining('markdown-render')]));

    browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      args: launchArgs(certificate.spkiHash),
    });
    const page = await (await browser.newContext({ locale: 'es-ES' })).newPage();
    await page.addInitScript(() => {
      localStorage.setItem('ruvo_token', 'clave');
      localStorage.setItem('ruvo_onboarded', '1');
    });
    await fakeApi(page);
    await page.goto(`${origin}/`);
    await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
    // The worker fetches the on-demand chunks ahead; nothing here has asked for them.
    await expect
      .poll(async () => await cachedRequests(page), { timeout: 20_000 })
      .toEqual(expect.arrayContaining(lazyChunks.map((p) => `GET ${origin}${p}`)));

    await stop(site);
    await page.reload();
    const rows = page.getByTestId('session-row');
    await expect(rows).toHaveCount(2);
    await rows.filter({ hasText: 'Nunca abierta' }).getByRole('button').first().click();
    const answer = page.getByTestId('msg-assistant');
    await expect(answer.getByRole('heading', { name: 'Plan' })).toBeVisible();
    await expect(answer.locator('li strong')).toHaveText('uno');
    // Highlighted with the python grammar, which was also fetched ahead.
    await expect(answer.locator('code.language-python .hljs-built_in')).toHaveText('print');
    await expect(answer.locator('.md-plain')).toHaveCount(0);
  });

  test('a copy served over plain http never registers the worker', async () => {
    const log: string[] = [];
    const site = http.createServer(staticSite(dist, log));
    servers.push(site);
    const origin = await listen(site);

    browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: launchArgs() });
    const page = await (await browser.newContext()).newPage();
    await spyOnRegistration(page);
    await page.goto(`${origin}/`, { waitUntil: 'load' });
    // http://127.0.0.1 is a secure context, so only the page's own https rule keeps it out.
    expect(await page.evaluate(() => 'serviceWorker' in navigator)).toBe(true);
    expect(await registrationCalls(page)).toEqual([]);
    expect(
      await page.evaluate(async () => (await navigator.serviceWorker.getRegistrations()).length),
    ).toBe(0);
    expect(log).not.toContain('GET /sw.js');
  });
});
